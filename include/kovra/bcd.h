/* Packed binary-coded decimal, one byte (two digits) at a time. */
#ifndef KOVRA_BCD_H
#define KOVRA_BCD_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
unsigned _bcd2bin(unsigned char val);
unsigned char _bin2bcd(unsigned val);
KOVRA_END_DECLS

#endif
