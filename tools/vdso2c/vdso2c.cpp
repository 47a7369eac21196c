/* The vDSO image tool's parsing and output (see vdso2c.h).  Reads both
 * ELF classes: the x32 and 32-bit images are 32-bit-class files. */
#include "vdso2c.h"

#include <cstdio>
#include <cstring>

const char *const vdso2c_sym_names[NR_VDSO2C_SYMS] = {
	"vvar_start",		"vvar_page",		  "hpet_page",
	"pvclock_page",		"VDSO32_NOTE_MASK",	  "__kernel_sigreturn",
	"__kernel_rt_sigreturn", "__kernel_vsyscall",	  "int80_landing_pad",
};

const char *const vdso2c_field_names[NR_VDSO2C_SYMS] = {
	"sym_vvar_start",	    "sym_vvar_page",		 "sym_hpet_page",
	"sym_pvclock_page",	    "sym_VDSO32_NOTE_MASK",	 "sym___kernel_sigreturn",
	"sym___kernel_rt_sigreturn", "sym___kernel_vsyscall",	 "sym_int80_landing_pad",
};

namespace {

constexpr unsigned SHT_SYMTAB = 2, SHT_RELA = 4, SHT_REL = 9;
constexpr unsigned PT_LOAD = 1;
constexpr unsigned EM_386 = 3, EM_X86_64 = 62;
constexpr unsigned ET_DYN = 3;

/* Bounds-checked little-endian reads of the file. */
struct reader {
	const std::vector<uint8_t> &b;
	bool ok = true;

	uint64_t get(uint64_t off, unsigned n)
	{
		uint64_t v = 0;

		if (off > b.size() || n > b.size() - off) {
			ok = false;
			return 0;
		}
		for (unsigned i = 0; i < n; i++)
			v |= (uint64_t)b[off + i] << (8 * i);
		return v;
	}
	/* A word of the file's class. */
	uint64_t word(uint64_t off, bool is64) { return get(off, is64 ? 8 : 4); }
	std::string str(uint64_t off)
	{
		std::string s;

		for (;;) {
			if (off >= b.size()) {
				ok = false;
				return s;
			}
			if (!b[off])
				return s;
			s += (char)b[off++];
		}
	}
};

struct shdr {
	uint32_t name, type;
	uint64_t offset, size, link, entsize;
};

shdr read_shdr(reader &r, uint64_t off, bool is64)
{
	shdr s;

	s.name = r.get(off, 4);
	s.type = r.get(off + 4, 4);
	s.offset = r.word(off + (is64 ? 24 : 16), is64);
	s.size = r.word(off + (is64 ? 32 : 20), is64);
	s.link = r.get(off + (is64 ? 40 : 24), 4);
	s.entsize = r.word(off + (is64 ? 56 : 36), is64);
	return s;
}

} // namespace

bool vdso2c_parse(const std::vector<uint8_t> &elf, vdso2c_info *info, std::string *err)
{
	reader r{ elf };
	bool is64;
	unsigned machine;
	uint64_t shoff, phoff, shentsize, shnum, shstrndx, phentsize, phnum;
	std::vector<shdr> sh;
	bool have_load = false;

	*info = vdso2c_info{};
	if (elf.size() < 52 || memcmp(elf.data(), "\177ELF", 4) != 0) {
		*err = "not an ELF file";
		return false;
	}
	if ((elf[4] != 1 && elf[4] != 2) || elf[5] != 1) {
		*err = "not a little-endian ELF file of a known class";
		return false;
	}
	is64 = elf[4] == 2;
	info->is64 = is64;
	machine = r.get(18, 2);
	if (r.get(16, 2) != ET_DYN || (machine != EM_X86_64 && machine != EM_386) ||
	    (machine == EM_386 && is64)) {
		*err = "not an x86 shared object";
		return false;
	}
	phoff = r.word(is64 ? 32 : 28, is64);
	shoff = r.word(is64 ? 40 : 32, is64);
	phentsize = r.get(is64 ? 54 : 42, 2);
	phnum = r.get(is64 ? 56 : 44, 2);
	shentsize = r.get(is64 ? 58 : 46, 2);
	shnum = r.get(is64 ? 60 : 48, 2);
	shstrndx = r.get(is64 ? 62 : 50, 2);
	if (!r.ok || shentsize != (is64 ? 64u : 40u) || phentsize != (is64 ? 56u : 32u) ||
	    shstrndx >= shnum) {
		*err = "bad ELF header";
		return false;
	}

	/* The kernel maps the file from its start at the text: the one load
	 * segment must begin there. */
	for (uint64_t i = 0; i < phnum; i++) {
		uint64_t p = phoff + i * phentsize;

		if (r.get(p, 4) != PT_LOAD)
			continue;
		if (have_load || r.word(p + (is64 ? 8 : 4), is64) != 0 ||
		    r.word(p + (is64 ? 16 : 8), is64) != 0) {
			*err = "the image needs one load segment at offset and address 0";
			return false;
		}
		have_load = true;
	}
	if (!have_load) {
		*err = "no load segment";
		return false;
	}

	for (uint64_t i = 0; i < shnum; i++)
		sh.push_back(read_shdr(r, shoff + i * shentsize, is64));
	if (!r.ok) {
		*err = "section headers beyond the end of the file";
		return false;
	}

	bool have_symtab = false;
	for (const shdr &s : sh) {
		std::string name = r.str(sh[shstrndx].offset + s.name);

		if ((s.type == SHT_RELA || s.type == SHT_REL) && s.size) {
			*err = "the image has relocations (" + name + ")";
			return false;
		}
		if (name == ".altinstructions") {
			info->alt = s.offset;
			info->alt_len = s.size;
		}
		if (s.type != SHT_SYMTAB)
			continue;
		have_symtab = true;
		if (s.link >= sh.size() || s.entsize != (is64 ? 24u : 16u)) {
			*err = "bad symbol table";
			return false;
		}
		for (uint64_t off = s.offset; off + s.entsize <= s.offset + s.size; off += s.entsize) {
			std::string sym = r.str(sh[s.link].offset + r.get(off, 4));
			int64_t value = is64 ? (int64_t)r.get(off + 8, 8) : (int32_t)r.get(off + 4, 4);

			for (int k = 0; k < NR_VDSO2C_SYMS; k++)
				if (sym == vdso2c_sym_names[k])
					info->syms[k] = value;
		}
	}
	if (!r.ok) {
		*err = "names beyond the end of the file";
		return false;
	}
	if (!have_symtab) {
		*err = "no symbol table";
		return false;
	}
	if (info->syms[SYM_VVAR_START] >= 0 || info->syms[SYM_VVAR_START] % 4096) {
		*err = "no page-aligned vvar area below the text";
		return false;
	}
	return true;
}

std::string vdso2c_emit(const std::vector<uint8_t> &stripped, const vdso2c_info &info,
			const std::string &name)
{
	size_t size = (stripped.size() + 4095) & ~(size_t)4095;
	std::string out;
	char buf[128];

	out += "/* Generated by tools/vdso2c: the " + name + " image. */\n";
	out += "#include <asm/vdso.h>\n\nKOVRA_BEGIN_DECLS\n\n";
	/* Writable: the kernel patches the image's alternatives at boot. */
	snprintf(buf, sizeof(buf),
		 "static unsigned char raw_data[%zu]\n"
		 "\t__attribute__((section(\".data..page_aligned\"), aligned(4096))) = {",
		 size);
	out += buf;
	for (size_t i = 0; i < stripped.size(); i++) {
		snprintf(buf, sizeof(buf), "%s0x%02x,", i % 12 ? " " : "\n\t", stripped[i]);
		out += buf;
	}
	out += "\n};\n\n";
	out += "const struct vdso_image " + name + " = {\n";
	out += "\t.data = raw_data,\n";
	snprintf(buf, sizeof(buf), "\t.size = %zu,\n\t.alt = %llu,\n\t.alt_len = %llu,\n", size,
		 (unsigned long long)info.alt, (unsigned long long)info.alt_len);
	out += buf;
	for (int k = 0; k < NR_VDSO2C_SYMS; k++) {
		snprintf(buf, sizeof(buf), "\t.%s = %lld,\n", vdso2c_field_names[k],
			 (long long)info.syms[k]);
		out += buf;
	}
	out += "};\n\nKOVRA_END_DECLS\n";
	return out;
}
