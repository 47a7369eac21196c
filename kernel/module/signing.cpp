/* The signature a module file may carry at its end: a marker, a record
 * saying how long the signature is, and the signature message before it.
 *
 * No key to verify a module against is built into this kernel, so a
 * well-formed signature answers "no key", as an unsigned module does; the
 * policy then decides whether unsigned modules may load. */
#include "internal.h"

#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static const char module_sig_marker[] = "~Module signature appended~\n";
#define MODULE_SIG_MARKER_LEN (sizeof(module_sig_marker) - 1)
#define PKEY_ID_PKCS7 2

struct module_signature {
	u8 algo;
	u8 hash;
	u8 id_type;
	u8 signer_len;
	u8 key_id_len;
	u8 __pad[3];
	__be32 sig_len;
};
static_assert(sizeof(struct module_signature) == 12);

int mod_verify_sig(const void *mod, unsigned long *len)
{
	struct module_signature ms;
	unsigned long modlen = *len, sig_len;

	if (modlen <= sizeof(ms))
		return -EBADMSG;
	memcpy(&ms, (const char *)mod + (modlen - sizeof(ms)), sizeof(ms));
	modlen -= sizeof(ms);
	sig_len = __builtin_bswap32(ms.sig_len);	/* big-endian in the file */
	if (sig_len >= modlen)
		return -EBADMSG;
	modlen -= sig_len;
	*len = modlen;

	if (ms.id_type != PKEY_ID_PKCS7) {
		pr_err("Module is not signed with expected PKCS#7 message\n");
		return -ERR_NO_PACKAGE;
	}
	if (ms.algo || ms.hash || ms.signer_len || ms.key_id_len || ms.__pad[0] || ms.__pad[1] ||
	    ms.__pad[2]) {
		pr_err("PKCS#7 signature info has unexpected non-zero params\n");
		return -EBADMSG;
	}
	/* The trusted key set is empty: nothing can vouch for the message. */
	return -ERR_NO_KEY;
}

int module_sig_check_policy(struct load_info *info, int flags, bool enforce, int securelevel)
{
	int err = -ERR_NO_KEY;
	const char *end = (const char *)info->hdr + info->len - MODULE_SIG_MARKER_LEN;

	if (flags == 0 && info->len > MODULE_SIG_MARKER_LEN &&
	    !memcmp(end, module_sig_marker, MODULE_SIG_MARKER_LEN)) {
		info->len -= MODULE_SIG_MARKER_LEN;
		err = mod_verify_sig(info->hdr, &info->len);
	}
	if (!err) {
		info->sig_ok = true;
		return 0;
	}
	if (err == -ERR_NO_KEY && !enforce && securelevel <= 0)
		return 0;
	return err;
}

KOVRA_END_DECLS
