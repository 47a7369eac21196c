/* The descriptor and link entries of /proc/N: the fd listing of a process
 * with a sparse table, the link modes, numbers that are not names, the
 * fdinfo flags, the working directory after its removal, the exe link of
 * a kernel thread and the map_files entries of a read-only mapping. */
#define _GNU_SOURCE
#include "tap.h"
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define DATA "/t_proc_fd.dat"
#define GONE "/t_proc_fd.gone"

/* The names of dir in listing order, joined by blanks. */
static int list_dir(const char *path, char *out, size_t size)
{
	DIR *d = opendir(path);
	struct dirent *e;
	size_t n = 0;

	out[0] = 0;
	if (!d)
		return -errno;
	while ((e = readdir(d)) && n + strlen(e->d_name) + 2 < size)
		n += (size_t)snprintf(out + n, size - n, "%s%s", n ? " " : "", e->d_name);
	closedir(d);
	return 0;
}

/* A child holding exactly 0, 1, 2 and 7 lists as just those. */
static void check_sparse_table(void)
{
	char path[64], names[256];
	int ready[2], i;
	pid_t pid;
	char c;

	if (pipe(ready))
		return;
	pid = fork();
	if (pid == 0) {
		int w = ready[1];

		for (i = 3; i < 64; i++)
			if (i != w)
				close(i);
		if (open(DATA, O_WRONLY) < 0 || dup2(3, 7) != 7)
			_exit(1);
		close(3);
		write(w, "r", 1);
		close(w);
		pause();
		_exit(0);
	}
	close(ready[1]);
	/* End of file once the child has closed its end too. */
	while (read(ready[0], &c, 1) > 0)
		;
	close(ready[0]);
	snprintf(path, sizeof(path), "/proc/%d/fd", pid);
	list_dir(path, names, sizeof(names));
	check(!strcmp(names, ". .. 0 1 2 7"), "fd lists exactly the open descriptors", "%s", names);
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
}

static void check_links(void)
{
	int wfd = open(DATA, O_WRONLY), rwfd = open(DATA, O_RDWR);
	char path[64], buf[64];
	struct stat st;
	ssize_t n;

	snprintf(path, sizeof(path), "/proc/self/fd/%d", wfd);
	check(!lstat(path, &st) && st.st_mode == (S_IFLNK | 0300), "write-only link is l-wx------",
	      "%o", st.st_mode);
	n = readlink(path, buf, sizeof(buf));
	check(n == (ssize_t)strlen(DATA) && !memcmp(buf, DATA, (size_t)n), "fd link reads the path",
	      "%zd", n);
	n = readlink(path, buf, 4);
	check(n == 4 && !memcmp(buf, DATA, 4), "a short buffer gets the prefix", "%zd", n);
	snprintf(path, sizeof(path), "/proc/self/fd/%d", rwfd);
	check(!lstat(path, &st) && st.st_mode == (S_IFLNK | 0700), "read-write link is lrwx------",
	      "%o", st.st_mode);
	/* Following the link reaches the open file itself. */
	int again = open(path, O_RDONLY);
	struct stat a, b;

	check(again >= 0 && !fstat(again, &a) && !fstat(rwfd, &b) && a.st_ino == b.st_ino,
	      "fd link follows to the file", "%d", again);
	close(again);

	static const char *const bad[] = { "/proc/self/fd/07", "/proc/self/fd/-1",
					   "/proc/self/fd/99999", "/proc/self/fdinfo/07" };
	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		errno = 0;
		check(lstat(bad[i], &st) < 0 && errno == ENOENT, bad[i], "errno %d", errno);
	}
	close(wfd);
	close(rwfd);
}

static void check_fdinfo(void)
{
	int fd = open(DATA, O_RDONLY | O_CLOEXEC), plain = open(DATA, O_RDONLY);
	char path[64], buf[256];
	unsigned int flags = 0, flags2 = 0;
	long long pos = -1;
	int mnt = -1, r, f2;

	lseek(fd, 5, SEEK_SET);
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	f2 = open(path, O_RDONLY);
	r = f2 < 0 ? -1 : (int)read(f2, buf, sizeof(buf) - 1);
	close(f2);
	buf[r > 0 ? r : 0] = 0;
	check(sscanf(buf, "pos:\t%lld\nflags:\t%o\nmnt_id:\t%d\n", &pos, &flags, &mnt) == 3 &&
		      pos == 5 && (flags & 02000000) && mnt > 0,
	      "fdinfo shows position, close-on-exec and mount", "%s", buf);
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", plain);
	f2 = open(path, O_RDONLY);
	r = f2 < 0 ? -1 : (int)read(f2, buf, sizeof(buf) - 1);
	close(f2);
	buf[r > 0 ? r : 0] = 0;
	check(sscanf(buf, "pos:\t%*d\nflags:\t%o\n", &flags2) == 1 && !(flags2 & 02000000),
	      "fdinfo without close-on-exec", "%s", buf);
	close(fd);
	close(plain);
}

static void check_cwd_and_exe(void)
{
	char buf[128];
	ssize_t n;
	int fd;

	rmdir(GONE);
	if (mkdir(GONE, 0755) || chdir(GONE) || rmdir(GONE)) {
		check(0, "removed working directory", "set-up: %s", strerror(errno));
		return;
	}
	n = readlink("/proc/self/cwd", buf, sizeof(buf) - 1);
	buf[n > 0 ? n : 0] = 0;
	check(!strcmp(buf, GONE " (deleted)"), "cwd of a removed directory", "%s", buf);
	fd = open("/proc/self/cwd", O_RDONLY | O_DIRECTORY);
	check(fd >= 0, "a removed cwd still opens", "%s", strerror(errno));
	close(fd);
	chdir("/");
	n = readlink("/proc/self/root", buf, sizeof(buf) - 1);
	check(n == 1 && buf[0] == '/', "root link", "%zd", n);
	n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	buf[n > 0 ? n : 0] = 0;
	check(!strcmp(buf, "/bin/t_proc_fd"), "exe link", "%s", buf);
	errno = 0;
	check(readlink("/proc/2/exe", buf, sizeof(buf)) < 0 && errno == ENOENT,
	      "exe of a kernel thread", "errno %d", errno);
}

static void check_map_files(void)
{
	int fd = open(DATA, O_RDONLY);
	void *p = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
	char name[64], path[96], buf[64], names[4096];
	struct stat st;
	pid_t pid;
	int status = -1, t;
	ssize_t n;

	close(fd);
	if (p == MAP_FAILED) {
		check(0, "map_files", "mmap: %s", strerror(errno));
		return;
	}
	snprintf(name, sizeof(name), "%lx-%lx", (unsigned long)p, (unsigned long)p + 4096);
	snprintf(path, sizeof(path), "/proc/self/map_files/%s", name);
	check(!lstat(path, &st) && st.st_mode == (S_IFLNK | 0400),
	      "read-only mapping's entry is lr--------", "%o", st.st_mode);
	n = readlink(path, buf, sizeof(buf));
	check(n == (ssize_t)strlen(DATA) && !memcmp(buf, DATA, (size_t)n), "map_files link reads",
	      "%zd", n);
	t = open(path, O_RDONLY);
	check(t >= 0, "root follows a map_files link", "%s", strerror(errno));
	close(t);
	list_dir("/proc/self/map_files", names, sizeof(names));
	check(strstr(names, name) != NULL, "map_files lists the mapping", "%s", names);
	snprintf(path, sizeof(path), "/proc/self/map_files/%lx-%lx", (unsigned long)p,
		 (unsigned long)p + 8192);
	errno = 0;
	check(lstat(path, &st) < 0 && errno == ENOENT, "no exact mapping, no entry", "%d", errno);

	pid = fork();
	if (pid == 0) {
		snprintf(path, sizeof(path), "/proc/self/map_files/%s", name);
		if (setuid(65534))
			_exit(3);
		if (lstat(path, &st))
			_exit(4);
		errno = 0;
		t = open(path, O_RDONLY);
		_exit(t < 0 && errno == EPERM ? 0 : 5);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "non-root may look but not follow", "status %x", status);
	munmap(p, 4096);
}

int main(int argc, char **argv)
{
	int fd;

	tap_start(argv[0]);
	fd = open(DATA, O_CREAT | O_TRUNC | O_RDWR, 0644);
	write(fd, "0123456789abcdef", 16);
	close(fd);
	check_sparse_table();
	check_links();
	check_fdinfo();
	check_cwd_and_exe();
	check_map_files();
	unlink(DATA);
	return tap_end();
}
