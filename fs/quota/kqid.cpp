/* Quota identifiers: a user, group or project ID in the kernel's own ID
 * space, tagged with its quota type, and its mapping into a namespace. */
#include <kovra/quotaops.h>
#include <kovra/user_namespace.h>
#include <kovra/bug.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

bool qid_eq(struct kqid left, struct kqid right)
{
	if (left.type != right.type)
		return false;
	switch (left.type) {
	case USRQUOTA:
	case GRPQUOTA:
	case PRJQUOTA:
		return left.id == right.id;
	}
	BUG();
}
EXPORT_SYMBOL(qid_eq);

bool qid_lt(struct kqid left, struct kqid right)
{
	if (left.type < right.type)
		return true;
	if (left.type > right.type)
		return false;
	switch (left.type) {
	case USRQUOTA:
	case GRPQUOTA:
	case PRJQUOTA:
		return left.id < right.id;
	}
	BUG();
}
EXPORT_SYMBOL(qid_lt);

u32 from_kqid(struct user_namespace *targ, struct kqid kqid)
{
	switch (kqid.type) {
	case USRQUOTA:
		return from_kuid(targ, kuid_t{ kqid.id });
	case GRPQUOTA:
		return from_kgid(targ, kgid_t{ kqid.id });
	case PRJQUOTA:
		return from_kprojid(targ, kprojid_t{ kqid.id });
	}
	BUG();
}
EXPORT_SYMBOL(from_kqid);

u32 from_kqid_munged(struct user_namespace *targ, struct kqid kqid)
{
	switch (kqid.type) {
	case USRQUOTA:
		return from_kuid_munged(targ, kuid_t{ kqid.id });
	case GRPQUOTA:
		return from_kgid_munged(targ, kgid_t{ kqid.id });
	case PRJQUOTA:
		return from_kprojid_munged(targ, kprojid_t{ kqid.id });
	}
	BUG();
}
EXPORT_SYMBOL(from_kqid_munged);

bool qid_valid(struct kqid qid)
{
	switch (qid.type) {
	case USRQUOTA:
	case GRPQUOTA:
	case PRJQUOTA:
		return qid.id != (u32)-1;
	}
	BUG();
}
EXPORT_SYMBOL(qid_valid);

struct kqid make_kqid(struct user_namespace *from, enum quota_type type, u32 id)
{
	struct kqid kqid = { (u32)-1, type };

	switch (type) {
	case USRQUOTA:
		kqid.id = make_kuid(from, id).val;
		break;
	case GRPQUOTA:
		kqid.id = make_kgid(from, id).val;
		break;
	case PRJQUOTA:
		kqid.id = make_kprojid(from, id).val;
		break;
	default:
		BUG();
	}
	return kqid;
}
EXPORT_SYMBOL(make_kqid);

bool qid_has_mapping(struct user_namespace *ns, struct kqid qid)
{
	return from_kqid(ns, qid) != (u32)-1;
}
EXPORT_SYMBOL(qid_has_mapping);

KOVRA_END_DECLS
