/* Resource range of the large terminals (processor type 2). */
#define RESSOURCE_CODE_BEGIN 0x00100000
#define RESSOURCE_CODE_LEN 0x00080000
