/* Memory ranges of the terminal KM on the CAN bus (processor type 13). The
   userware area is left to the readers: the HEX loader's is 0x10000,
   0x90000 bytes, the firmware check's 0, 0x80000 bytes. */
#define RESSOURCE_CODE_BEGIN 0x000A0000
#define RESSOURCE_CODE_LEN 0x00040000
#define IEC61000_CODE_BEGIN 0x000E0000
#define IEC61000_CODE_LEN 0x00020000
#define IEC61000_DATA_BEGIN 0x000C0000
#define IEC61000_DATA_LEN 0x00010000
#define SCRIVORA_MVL_CODE_BEGIN 0x000E0000
#define SCRIVORA_MVL_CODE_LEN 0x00010000
#define SCRIVORAPARA_CODE_BEGIN 0x000F0000
#define SCRIVORAPARA_CODE_LEN 0x00010000
