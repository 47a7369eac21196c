/* Credentials: not built yet.  Every task so far runs with the initial
 * credentials, all ids 0. */
#include <kovra/cred.h>

KOVRA_BEGIN_DECLS

static const struct cred init_cred_ids = {};

const struct cred *current_cred(void)
{
	return &init_cred_ids;
}

KOVRA_END_DECLS
