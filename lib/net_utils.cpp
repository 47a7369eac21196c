/* Text forms of link-layer addresses. */
#include <kovra/net_utils.h>
#include <kovra/hexdump.h>
#include <kovra/ctype.h>
#include <kovra/string.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

/* Six pairs of hex digits separated by colons ("00:1A:2b:3c:4d:5e");
 * anything after the 17th character is ignored.  mac is written only when
 * the whole text is valid. */
bool mac_pton(const char *s, u8 *mac)
{
	int i;

	if (strnlen(s, 3 * ETH_ALEN - 1) < 3 * ETH_ALEN - 1)
		return false;

	for (i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	for (i = 0; i < ETH_ALEN; i++)
		mac[i] = (u8)((hex_to_bin(s[i * 3]) << 4) | hex_to_bin(s[i * 3 + 1]));
	return true;
}

KOVRA_END_DECLS
