void motor(void);
