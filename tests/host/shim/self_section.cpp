#include <self_section.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static int main_object_base(struct dl_phdr_info *info, size_t, void *data)
{
	*(uintptr_t *)data = info->dlpi_addr;
	return 1; // the main program comes first
}

std::pair<uintptr_t, size_t> find_section(const char *want)
{
	std::pair<uintptr_t, size_t> r = { 0, 0 };
	int fd = open("/proc/self/exe", O_RDONLY);
	if (fd < 0)
		return r;
	struct stat st;
	fstat(fd, &st);
	void *map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
	close(fd);
	if (map == MAP_FAILED)
		return r;
	const uint8_t *f = (const uint8_t *)map;
	const Elf64_Ehdr *eh = (const Elf64_Ehdr *)f;
	const Elf64_Shdr *sh = (const Elf64_Shdr *)(f + eh->e_shoff);
	const char *names = (const char *)(f + sh[eh->e_shstrndx].sh_offset);
	uintptr_t bias = 0;
	dl_iterate_phdr(main_object_base, &bias);
	for (unsigned i = 0; i < eh->e_shnum; i++)
		if (strcmp(names + sh[i].sh_name, want) == 0)
			r = { bias + sh[i].sh_addr, sh[i].sh_size };
	munmap(map, st.st_size);
	return r;
}
