/* Packed binary-coded decimal: two digits per byte, no range check. */
#include <kovra/bcd.h>

KOVRA_BEGIN_DECLS

unsigned _bcd2bin(unsigned char val)
{
	return (val & 0x0f) + (val >> 4) * 10;
}

unsigned char _bin2bcd(unsigned val)
{
	return (unsigned char)(((val / 10) << 4) + val % 10);
}

KOVRA_END_DECLS
