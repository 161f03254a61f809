int main(void);
