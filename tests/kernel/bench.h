/* Benchmarks of the kernel's hot paths, built only into the test image and
 * run instead of the self-tests when "kselftest.bench" is on the command
 * line.  Under instruction counting the time-stamp counter advances by one
 * per executed instruction, so the figures are guest instructions. */
#ifndef KOVRA_TESTS_KERNEL_BENCH_H
#define KOVRA_TESTS_KERNEL_BENCH_H

#include <kovra/types.h>

enum kbench_unit {
	KBENCH_INSN_PER_OP,	/* guest instructions per operation */
	KBENCH_BYTES_PER_INSN,	/* copies and fills: a rep-prefixed string
				 * instruction counts once per iteration */
};

struct kbench {
	const char *name;
	enum kbench_unit unit;
	unsigned long bytes;	/* bytes per operation, for KBENCH_BYTES_PER_INSN */
	/* Performs the operation n times; false if it could not be done. */
	bool (*run)(unsigned long n);
	/* run leaves the ticks of its n operations itself (operations that
	 * run in tasks of their own). */
	bool self_timed;
	/* Optional, outside the timed part: brings the path into the state
	 * the row measures before the warm-up (false: the row fails), and
	 * undoes that after the last round. */
	bool (*setup)(void);
	void (*teardown)(void);
};

KOVRA_BEGIN_DECLS
/* True when the command line asks for the benchmark run. */
bool kbench_requested(void);
/* Measures every row of the table and prints it on the console. */
void kbench_run(void);
/* The user-mode program of the pipe round-trip row: pipe2 into 0x401010
 * (result left in %r15), then the count at 0x401000 of one-byte writes
 * and reads through 0x401020 (the last read's result in %r14); the ticks
 * land at 0x401008. */
extern const u8 kbench_pipe_prog[];
extern const unsigned int kbench_pipe_prog_size;
KOVRA_END_DECLS

#endif
