/* Classic socket-filter programs as user space hands them over. */
#ifndef UAPI_KOVRA_FILTER_H
#define UAPI_KOVRA_FILTER_H

#include <stdint.h>

/* One instruction: operation code, jump offsets if true and if false, and
 * the generic operand. */
struct sock_filter {
	uint16_t code;
	uint8_t jt;
	uint8_t jf;
	uint32_t k;
};

/* A program: its instruction count and where the instructions are. */
struct sock_fprog {
	unsigned short len;
	struct sock_filter *filter;
};

#define BPF_MAXINSNS	4096

#endif
