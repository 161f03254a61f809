void io(void);
