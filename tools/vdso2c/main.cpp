/* vdso2c <linked image> <stripped image> <record name> <output .cpp>: turns
 * a linked vDSO into the source that embeds it in the kernel. */
#include "vdso2c.h"

#include <cstdio>
#include <fstream>
#include <iterator>

static bool read_file(const char *path, std::vector<uint8_t> *out)
{
	std::ifstream f(path, std::ios::binary);

	if (!f)
		return false;
	out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	return true;
}

int main(int argc, char **argv)
{
	std::vector<uint8_t> linked, stripped;
	vdso2c_info info;
	std::string err;

	if (argc != 5) {
		fprintf(stderr, "usage: vdso2c <linked image> <stripped image> <name> <output>\n");
		return 2;
	}
	if (!read_file(argv[1], &linked) || !read_file(argv[2], &stripped)) {
		fprintf(stderr, "vdso2c: cannot read the images\n");
		return 1;
	}
	if (!vdso2c_parse(linked, &info, &err)) {
		fprintf(stderr, "vdso2c: %s: %s\n", argv[1], err.c_str());
		return 1;
	}
	std::ofstream out(argv[4], std::ios::binary);
	out << vdso2c_emit(stripped, info, argv[3]);
	return out ? 0 : 1;
}
