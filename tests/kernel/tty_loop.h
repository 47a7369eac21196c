/* A loop-back terminal driver for the self-tests of the terminal layer:
 * each line keeps what the line discipline writes (bytes and the size of
 * every driver write) and takes input that a test injects through the
 * line's flip buffers.  Lines are opened through device nodes made on a
 * fixture instance (vfs_fixture.h). */
#ifndef TESTS_KERNEL_TTY_LOOP_H
#define TESTS_KERNEL_TTY_LOOP_H

#include <kovra/types.h>
#include <kovra/tty_port.h>

struct file;

#define TTY_LOOP_LINES		2
#define TTY_LOOP_OUT		8192
#define TTY_LOOP_CHUNKS		64

struct tty_loop_line {
	struct tty_port port;
	unsigned char out[TTY_LOOP_OUT];	/* every byte written, in order */
	int out_len;
	int chunks[TTY_LOOP_CHUNKS];		/* sizes of the driver writes */
	int nchunks;
	int room;				/* what write_room reports */
};

extern struct tty_loop_line tty_loop_lines[TTY_LOOP_LINES];

KOVRA_BEGIN_DECLS
/* Registers the driver (output processing and echo as the standard
 * settings have them, with CLOCAL); false when that failed. */
bool tty_loop_setup(void);
/* Unregisters it once every terminal opened on it has been released. */
void tty_loop_teardown(void);
/* A node of the line in the current directory. */
bool tty_loop_node(const char *name, int line);
/* Injects received bytes (all normal) and pushes them to the discipline. */
void tty_loop_input(int line, const void *buf, size_t n);
/* Waits until the flip work has handed every injected byte over. */
void tty_loop_settle(int line);
/* Forgets what was written so far. */
void tty_loop_clear_output(int line);
KOVRA_END_DECLS

#endif
