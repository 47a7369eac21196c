/* Enabling of PCI MMCONFIG on AMD family 0x10 processors. */
#ifndef ASM_X86_MMCONFIG_H
#define ASM_X86_MMCONFIG_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void check_enable_amd_mmconf_dmi(void);
void fam10h_check_enable_mmcfg(void);
KOVRA_END_DECLS

#endif
