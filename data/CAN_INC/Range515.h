/* Memory ranges of the 8-bit modules (processor types 0, 3, 4 and 8). Their
   userware areas differ (types 0, 3, 4: 0x8000, 0x18000 bytes; type 8: 0,
   0x10000 bytes): each keeps its own, this header names none. */
#define SCRIVORA_MVL_CODE_BEGIN 0x00010000
#define SCRIVORA_MVL_CODE_LEN 0x00004000
#define SCRIVORAPARA_CODE_BEGIN 0x00014000
#define SCRIVORAPARA_CODE_LEN 0x00004000
