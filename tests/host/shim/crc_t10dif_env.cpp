/* Host stand-in for the T10 DIF CRC front end: a table routine of its
 * own, so that the tests' bitwise reference checks something else. */
#include <kovra/crc-t10dif.h>

namespace kovra {

static u16 crc_t10dif_table[256];

static void crc_t10dif_table_init(void)
{
	for (unsigned int i = 0; i < 256; i++) {
		u16 crc = (u16)(i << 8);

		for (int b = 0; b < 8; b++)
			crc = (u16)((crc & 0x8000) ? (crc << 1) ^ 0x8bb7 : crc << 1);
		crc_t10dif_table[i] = crc;
	}
}

u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len)
{
	if (!crc_t10dif_table[1])
		crc_t10dif_table_init();
	for (size_t i = 0; i < len; i++)
		crc = (u16)((crc << 8) ^ crc_t10dif_table[((crc >> 8) ^ buffer[i]) & 0xff]);
	return crc;
}

u16 crc_t10dif(const unsigned char *buffer, size_t len)
{
	return crc_t10dif_update(0, buffer, len);
}

} // namespace kovra
