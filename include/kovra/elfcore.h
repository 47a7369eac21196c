/* Records of ELF core notes that more than one writer fills. */
#ifndef KOVRA_ELFCORE_H
#define KOVRA_ELFCORE_H

#include <kovra/types.h>

/* The process-information note's record (NT_PRPSINFO). */
struct elf_prpsinfo {
	char pr_state;
	char pr_sname;
	char pr_zomb;
	char pr_nice;
	u32 pad;
	u64 pr_flag;
	u32 pr_uid;
	u32 pr_gid;
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	char pr_fname[16];
	char pr_psargs[80];
};
static_assert(sizeof(struct elf_prpsinfo) == 136);
static_assert(__builtin_offsetof(struct elf_prpsinfo, pr_flag) == 8 &&
	      __builtin_offsetof(struct elf_prpsinfo, pr_uid) == 16 &&
	      __builtin_offsetof(struct elf_prpsinfo, pr_fname) == 40 &&
	      __builtin_offsetof(struct elf_prpsinfo, pr_psargs) == 56);

#endif
