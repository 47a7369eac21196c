/* The host's interrupt flag: on, as after start-up. */
unsigned long kovra_host_irqflags = 0x200;
