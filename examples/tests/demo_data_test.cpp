// The demo's files (data/demo) as the windows of the README meet them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "krax_direct/entries.h"
#include "krax_direct/search.h"
#include "selection/projectlist.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProjects = fs::path(TANDRIX_SOURCE_DIR) / "data/demo/Projekte";

// The entries of section [Sondertelegramme] of a datpkt.set.
std::vector<std::string> TelegramEntries(const fs::path& file) {
    std::istringstream in(tellmar::testing::ReadFile(file));
    std::vector<std::string> out;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') inside = line == "[Sondertelegramme]";
        else if (inside && line.find('=') != std::string::npos) out.push_back(line.substr(line.find('=') + 1));
    }
    return out;
}

// Every special telegram a device of the demo's projects lists is defined in
// the project's C sources with its type number, where the page's source search
// looks: the files the project's check list offers for that device.
TEST(DemoData, EverySpecialTelegramIsDefinedInTheSourcesTheSearchOffers) {
    int telegrams = 0;
    for (const auto& e : fs::recursive_directory_iterator(kProjects)) {
        if (e.path().filename() != "datpkt.set") continue;
        const std::vector<std::string> entries = TelegramEntries(e.path());
        if (entries.empty()) continue;
        SCOPED_TRACE(e.path().string());
        std::vector<sel::ProjectFileEntry> files;
        ASSERT_EQ(sel::FillProjectFiles(e.path().string(), "", files), sel::FillResult::Appended);
        std::vector<std::string> offered; // ticked for this device
        for (const auto& f : files)
            if (f.check == 1) offered.push_back(f.path);
        ASSERT_FALSE(offered.empty());
        for (const std::string& entry : entries) {
            const krax::direct::Telegram t = krax::direct::ParseTelegramEntry(entry);
            SCOPED_TRACE(entry);
            ASSERT_FALSE(t.name.empty());
            ++telegrams;
            std::vector<std::string> values;
            for (const auto& hit : krax::direct::SearchDefinitions(
                     offered, t.name, [](const std::string& path) { ADD_FAILURE() << "unreadable " << path; })) {
                std::istringstream words(hit.line);
                std::string define, name;
                words >> define >> name;
                if (name == t.name) values.push_back(krax::direct::DefinitionValue(hit.line));
            }
            EXPECT_EQ(values, std::vector<std::string>{std::to_string(t.type)});
        }
    }
    EXPECT_GT(telegrams, 0) << "the demo's pages name no special telegram";
}

} // namespace
