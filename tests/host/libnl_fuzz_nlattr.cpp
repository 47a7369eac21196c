/* libFuzzer target for netlink attribute parsing: a stream of attributes
 * from the fuzzer, validated and parsed against a policy with every kind,
 * then every stored attribute looked up, copied and compared.  Each stored
 * attribute must lie wholly inside the input; AddressSanitizer catches any
 * read beyond it. */
#include <string>
#include <kovra/netlink.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace kovra;

/* One entry per kind, some with lengths, some without. */
static const struct nla_policy fuzz_policy[] = {
	{}, { NLA_U8, 0 }, { NLA_U16, 0 }, { NLA_U32, 0 }, { NLA_U64, 0 },
	{ NLA_STRING, 0 }, { NLA_STRING, 7 }, { NLA_FLAG, 0 }, { NLA_MSECS, 0 },
	{ NLA_NESTED, 0 }, { NLA_NESTED_COMPAT, 6 }, { NLA_NESTED_COMPAT, 0 },
	{ NLA_NUL_STRING, 0 }, { NLA_NUL_STRING, 3 }, { NLA_BINARY, 0 }, { NLA_BINARY, 5 },
	{ NLA_S8, 0 }, { NLA_S16, 0 }, { NLA_S32, 0 }, { NLA_S64, 0 }, { NLA_UNSPEC, 9 },
};
#define FUZZ_MAXTYPE ((int)(sizeof(fuzz_policy) / sizeof(fuzz_policy[0])) - 1)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	int maxtype = data[0] % (FUZZ_MAXTYPE + 1);
	/* An exact-size heap copy, 4-byte aligned as message payloads are. */
	size_t len = size - 1;
	unsigned char *buf = (unsigned char *)malloc(len ? len : 1);
	memcpy(buf, data + 1, len);
	const struct nlattr *head = (const struct nlattr *)buf;
	struct nlattr *tb[FUZZ_MAXTYPE + 1];

	int v = nla_validate(head, (int)len, maxtype, fuzz_policy);
	int p = nla_parse(tb, maxtype, head, (int)len, fuzz_policy);
	if (v == 0 && p != 0)
		abort();	/* parse checks no more than validate */
	if (p == 0) {
		for (int t = 1; t <= maxtype; t++) {
			struct nlattr *a = tb[t];
			if (!a)
				continue;
			if ((unsigned char *)a < buf || (unsigned char *)a + a->nla_len > buf + len ||
			    a->nla_len < NLA_HDRLEN || nla_type(a) != t)
				abort();
			char s[8];
			unsigned char m[16];
			nla_strlcpy(s, a, sizeof(s));
			nla_memcpy(m, a, sizeof(m));
			(void)nla_memcmp(a, m, 4);
			(void)nla_strcmp(a, "abc");
			if (nla_find(head, (int)len, t) == NULL)
				abort();
		}
	}
	free(buf);
	return 0;
}
