/* Memory block devices under /sys/devices/system/memory: the root files,
 * each block's files and state writes, and the links between blocks and
 * node devices.  The main run has one node; with numa=fake=2 (t_numa=2)
 * the second node links blocks of its own. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "memory_blocks.h"
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/capability.h>

#define CAP_SYS_ADMIN 21

#define MEM "/sys/devices/system/memory/"
#define NODE "/sys/devices/system/node/"
#define MAX_BLOCKS 64

static char buf[4096];
static int blocks[MAX_BLOCKS], nr_blocks;

static void root_files(void)
{
	long size;

	check(read_text(MEM "block_size_bytes", buf, sizeof(buf)) > 0 &&
		      (size = strtol(buf, NULL, 16)) >= 0x8000000 && !(size & (size - 1)) &&
		      !strchr(buf, 'x'),
	      "block_size_bytes: a power of two of at least 128 MiB, bare hex", "\"%s\"", buf);
	/* The main run's 256 MiB make two blocks of 128 MiB. */
	check(!strcmp(buf, "8000000\n") && nr_blocks == 2 && blocks[0] == 0 && blocks[1] == 1,
	      "256 MiB: memory0 and memory1 of 128 MiB", "\"%s\", %d blocks", buf, nr_blocks);

	check(read_text(MEM "auto_online_blocks", buf, sizeof(buf)) > 0 && !strcmp(buf, "offline\n"),
	      "auto_online_blocks reads offline", "\"%s\"", buf);
	check(write_text(MEM "auto_online_blocks", "sleep") == -EINVAL,
	      "auto_online_blocks rejects \"sleep\"", "accepted");
	check(write_text(MEM "auto_online_blocks", "online\n") == 7 &&
		      read_text(MEM "auto_online_blocks", buf, sizeof(buf)) > 0 &&
		      !strcmp(buf, "online\n"),
	      "auto_online_blocks takes \"online\\n\"", "\"%s\"", buf);
	write_text(MEM "auto_online_blocks", "offline");

	static const struct {
		const char *file, *text;
		long want;
	} bad[] = {
		{ "soft_offline_page", "page", -EINVAL },
		{ "hard_offline_page", "0x", -EINVAL },
		/* Far beyond the machine's memory: no page frame there. */
		{ "soft_offline_page", "0x7ffffffff000", -ENXIO },
	};
	for (unsigned int i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		char path[96], name[96];
		long r;

		snprintf(path, sizeof(path), MEM "%s", bad[i].file);
		r = write_text(path, bad[i].text);
		snprintf(name, sizeof(name), "%s \"%s\" is %ld", bad[i].file, bad[i].text, bad[i].want);
		check(r == bad[i].want, name, "write %ld", r);
	}
}

static int drop_sys_admin(void)
{
	struct __user_cap_header_struct hdr = { _KERNEL_CAPABILITY_VERSION_3, 0 };
	struct __user_cap_data_struct data[2];

	if (syscall(SYS_capget, &hdr, data))
		return -1;
	data[0].effective &= ~(1U << CAP_SYS_ADMIN);
	return (int)syscall(SYS_capset, &hdr, data);
}

/* Without the administration capability neither page file takes a
 * write, whatever the address (the files' owner may still open them). */
static void offline_page_needs_admin(void)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		if (drop_sys_admin())
			_exit(10);
		if (write_text(MEM "soft_offline_page", "0x1000") != -EPERM)
			_exit(1);
		if (write_text(MEM "hard_offline_page", "page") != -EPERM)
			_exit(2);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "soft/hard_offline_page without the capability are EPERM", "status %#x", status);
}

static void block_files(int id)
{
	char want[32], name[96];
	struct stat st;

	snprintf(want, sizeof(want), "%08x\n", id);
	snprintf(name, sizeof(name), "memory%d: phys_index, phys_device, state", id);
	int ok = read_text(block_file(id, "phys_index"), buf, sizeof(buf)) > 0 && !strcmp(buf, want);
	ok = ok && read_text(block_file(id, "phys_device"), buf, sizeof(buf)) > 0 &&
	     !strcmp(buf, "0\n");
	ok = ok && read_text(block_file(id, "state"), buf, sizeof(buf)) > 0 &&
	     !strcmp(buf, "online\n");
	check(ok, name, "\"%s\"", buf);

	snprintf(name, sizeof(name), "memory%d: removable is 0 or 1, valid_zones one line", id);
	ok = read_text(block_file(id, "removable"), buf, sizeof(buf)) > 0 &&
	     (!strcmp(buf, "0\n") || !strcmp(buf, "1\n"));
	ok = ok && read_text(block_file(id, "valid_zones"), buf, sizeof(buf)) > 1 &&
	     buf[strlen(buf) - 1] == '\n' && strchr(buf, '\n') == buf + strlen(buf) - 1 &&
	     (!strcmp(buf, "none\n") || !strncmp(buf, "DMA", 3) || !strncmp(buf, "Normal", 6) ||
	      !strncmp(buf, "Movable", 7));
	check(ok, name, "\"%s\"", buf);

	snprintf(name, sizeof(name), "memory%d: modes", id);
	ok = !stat(block_file(id, "state"), &st) && (st.st_mode & 0777) == 0644;
	ok = ok && !stat(block_file(id, "phys_index"), &st) && (st.st_mode & 0777) == 0444;
	check(ok, name, "mode %o", st.st_mode & 0777);
}

/* Online blocks refuse onlining of any kind and unknown words; an
 * offlining that does not go through leaves the block online. */
static void state_writes(int id)
{
	static const struct {
		const char *text;
		long want;
	} cases[] = {
		{ "online", -EINVAL },
		{ "online_movable", -EINVAL },
		{ "online_kernel\n", -EINVAL },
		{ "onlinex", -EINVAL },
		{ "sleep", -EINVAL },
	};
	char name[96];
	long r;

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		r = write_text(block_file(id, "state"), cases[i].text);
		snprintf(name, sizeof(name), "memory%d state \"%.*s\" is EINVAL, stays online", id,
			 (int)strcspn(cases[i].text, "\n"), cases[i].text);
		check(r == cases[i].want && read_text(block_file(id, "state"), buf, sizeof(buf)) > 0 &&
			      !strcmp(buf, "online\n"),
		      name, "write %ld, state \"%s\"", r, buf);
	}
	r = write_text(block_file(id, "state"), "offline");
	if (r > 0) {
		/* It went: bring it back. */
		check(write_text(block_file(id, "state"), "online") > 0, "offlined block comes back",
		      "failed");
	} else {
		snprintf(name, sizeof(name), "memory%d: a failed offline leaves it online", id);
		check(read_text(block_file(id, "state"), buf, sizeof(buf)) > 0 &&
			      !strcmp(buf, "online\n"),
		      name, "write %ld, state \"%s\"", r, buf);
	}
}

/* Every memory<N> link under a node is a block linking back to it, and
 * every block is linked under some node. */
static void node_links(int nr_nodes)
{
	int linked[MAX_BLOCKS] = { 0 };
	int per_node[8] = { 0 };
	int bad = 0;

	for (int nid = 0; nid < nr_nodes; nid++) {
		char dir[64];
		DIR *d;
		struct dirent *e;

		snprintf(dir, sizeof(dir), NODE "node%d", nid);
		d = opendir(dir);
		while (d && (e = readdir(d))) {
			char there[384], back[384];
			struct stat st;
			int id;

			if (strncmp(e->d_name, "memory", 6))
				continue;
			id = atoi(e->d_name + 6);
			snprintf(there, sizeof(there), "%s/%s", dir, e->d_name);
			snprintf(back, sizeof(back), MEM "memory%d/node%d", id, nid);
			if (lstat(there, &st) || !S_ISLNK(st.st_mode) || lstat(back, &st) ||
			    !S_ISLNK(st.st_mode) || stat(back, &st) || !S_ISDIR(st.st_mode)) {
				printf("# %s: %s or %s\n", tap_prog, there, back);
				bad++;
			}
			/* The link leads to the block's own directory. */
			snprintf(there, sizeof(there), "%s/%s/phys_index", dir, e->d_name);
			if (access(there, R_OK))
				bad++;
			for (int i = 0; i < nr_blocks; i++)
				if (blocks[i] == id)
					linked[i]++;
			per_node[nid]++;
		}
		if (d)
			closedir(d);
	}
	check(!bad, "node<N>/memory<K> and memory<K>/node<N> link each other", "%d bad", bad);
	for (int i = 0; i < nr_blocks; i++)
		bad += !linked[i];
	check(!bad, "every block is linked under a node", "%d unlinked", bad);
	check(per_node[0] > 0 && access(NODE "node0/memory0", F_OK) == 0, "node0 links memory0",
	      "%d links", per_node[0]);
	if (nr_nodes > 1)
		check(per_node[1] > 0, "node1 links a block of its own", "none");
}

int main(int argc, char **argv)
{
	const char *nodes = getenv("t_numa");
	int nr = nodes ? atoi(nodes) : 1;

	tap_start(argv[0]);
	nr_blocks = find_memory_blocks(blocks, MAX_BLOCKS);
	check(nr_blocks > 0, "memory blocks listed", "none under " MEM);
	if (!nr_blocks)
		return tap_end();
	root_files();
	offline_page_needs_admin();
	for (int i = 0; i < nr_blocks; i++)
		block_files(blocks[i]);
	state_writes(blocks[nr_blocks - 1]);
	node_links(nr);
	return tap_end();
}
