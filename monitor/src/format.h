#pragma once
// The tree texts of the server's records. Each function reads a copy of the
// record and appends the record's node and lines under `parent`; the result
// is the index of the record's node.
#include <string>

#include <tellmar/monitor_api.h>

#include "staged_tree.h"

namespace tellview {

int32_t FormatDriver(StagedTree& tree, int32_t parent, const S_DRIVER& driver, const std::string& dllName);
int32_t FormatSlot(StagedTree& tree, int32_t parent, const S_SLOT& slot);
int32_t FormatDevice(StagedTree& tree, int32_t parent, const S_DEVICE& device);
// `node`: the node name of the device record behind the point.
int32_t FormatPoint(StagedTree& tree, int32_t parent, const S_DATAPOINT& point, const std::string& node);

enum class Table { ProcessId, SharedMemory, WindowArray, Unknown };
// "PROCESSID", "SHAREDMEMORY", "HWNDARRAY" without regard to case.
Table TableOf(const std::string& name);
void FormatTable(StagedTree& tree, int32_t parent, Table table, const DWORD (&values)[MONI_TABLE_SIZE]);

const char* DataTypeName(LONG type, char (&buffer)[48]);

// The file of the loaded object whose handle is `handle`, found in the
// process's list of loaded objects; empty when it is not there.
std::string LoadedObjectName(const void* handle);

} // namespace tellview
