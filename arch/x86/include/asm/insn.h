/* The x86 instruction decoder: finds the prefixes, opcode, ModRM, SIB,
 * displacement and immediates of one instruction in a byte buffer, in
 * stages that each run the earlier ones on demand. */
#ifndef ASM_X86_INSN_H
#define ASM_X86_INSN_H

#include <kovra/types.h>

/* One decoded part: its value, whether its stage ran, its byte count. */
struct insn_field {
	union {
		s32 value;
		u8 bytes[4];
	};
	u8 got;
	u8 nbytes;
};

typedef u32 insn_attr_t;

struct insn {
	struct insn_field prefixes;	/* bytes[3] holds the last prefix */
	struct insn_field rex_prefix;
	struct insn_field vex_prefix;
	struct insn_field opcode;
	struct insn_field modrm;
	struct insn_field sib;
	struct insn_field displacement;
	union {
		struct insn_field immediate;
		struct insn_field moffset1;
		struct insn_field immediate1;
	};
	union {
		struct insn_field moffset2;
		struct insn_field immediate2;
	};
	insn_attr_t attr;
	u8 opnd_bytes;
	u8 addr_bytes;
	u8 length;
	u8 x86_64;
	const u8 *kaddr;
	const u8 *end_kaddr;
	const u8 *next_byte;
};

#define MAX_INSN_SIZE	15

#define X86_MODRM_MOD(modrm)	(((modrm) & 0xc0) >> 6)
#define X86_MODRM_REG(modrm)	(((modrm) & 0x38) >> 3)
#define X86_MODRM_RM(modrm)	((modrm) & 0x07)
#define X86_SIB_SCALE(sib)	(((sib) & 0xc0) >> 6)
#define X86_SIB_INDEX(sib)	(((sib) & 0x38) >> 3)
#define X86_SIB_BASE(sib)	((sib) & 0x07)
#define X86_REX_W(rex)		((rex) & 8)
#define X86_REX_R(rex)		((rex) & 4)
#define X86_REX_X(rex)		((rex) & 2)
#define X86_REX_B(rex)		((rex) & 1)

KOVRA_BEGIN_DECLS
/* Prepares decoding of at most buf_len (cut to 15) bytes at kaddr. */
void insn_init(struct insn *insn, const void *kaddr, int buf_len, int x86_64);
void insn_get_prefixes(struct insn *insn);
void insn_get_opcode(struct insn *insn);
void insn_get_modrm(struct insn *insn);
void insn_get_sib(struct insn *insn);
void insn_get_displacement(struct insn *insn);
void insn_get_immediate(struct insn *insn);
/* Decodes the whole instruction: length is 0 when it could not be. */
void insn_get_length(struct insn *insn);
KOVRA_END_DECLS

#endif
