/* Socket options served by filter modules: each record claims a range of
 * set options and a range of get options for a family, and a call is
 * routed to the record whose range holds the option. */
#include <kovra/netfilter.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(nf_sockopt_mutex);
static LIST_HEAD(nf_sockopts);

/* [min1, max1) and [min2, max2) share an option. */
static bool overlap(int min1, int max1, int min2, int max2)
{
	return max1 > min2 && min1 < max2;
}

int nf_register_sockopt(struct nf_sockopt_ops *reg)
{
	struct nf_sockopt_ops *ops;
	int ret = 0;

	mutex_lock(&nf_sockopt_mutex);
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf == reg->pf &&
		    (overlap(ops->set_optmin, ops->set_optmax, reg->set_optmin, reg->set_optmax) ||
		     overlap(ops->get_optmin, ops->get_optmax, reg->get_optmin, reg->get_optmax))) {
			ret = -EBUSY;
			goto out;
		}
	}
	list_add(&reg->list, &nf_sockopts);
out:
	mutex_unlock(&nf_sockopt_mutex);
	return ret;
}
EXPORT_SYMBOL(nf_register_sockopt);

void nf_unregister_sockopt(struct nf_sockopt_ops *reg)
{
	mutex_lock(&nf_sockopt_mutex);
	list_del(&reg->list);
	mutex_unlock(&nf_sockopt_mutex);
}
EXPORT_SYMBOL(nf_unregister_sockopt);

/* The record serving val, its module pinned; or an error pointer. */
static struct nf_sockopt_ops *nf_sockopt_find(u8 pf, int val, bool get)
{
	struct nf_sockopt_ops *ops;

	mutex_lock(&nf_sockopt_mutex);
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf != pf)
			continue;
		if (!try_module_get(ops->owner))
			break;
		if (get) {
			if (val >= ops->get_optmin && val < ops->get_optmax)
				goto out;
		} else {
			if (val >= ops->set_optmin && val < ops->set_optmax)
				goto out;
		}
		module_put(ops->owner);
	}
	ops = (struct nf_sockopt_ops *)ERR_PTR(-ENOPROTOOPT);
out:
	mutex_unlock(&nf_sockopt_mutex);
	return ops;
}

static int nf_sockopt(struct sock *sk, u8 pf, int val, char __user *opt, int *len, bool get,
		      bool compat)
{
	struct nf_sockopt_ops *ops;
	int ret;

	ops = nf_sockopt_find(pf, val, get);
	if (IS_ERR(ops))
		return (int)PTR_ERR(ops);

	if (get) {
		if (compat && ops->compat_get)
			ret = ops->compat_get(sk, val, opt, len);
		else
			ret = ops->get(sk, val, opt, len);
	} else {
		if (compat && ops->compat_set)
			ret = ops->compat_set(sk, val, opt, (unsigned int)*len);
		else
			ret = ops->set(sk, val, opt, (unsigned int)*len);
	}
	module_put(ops->owner);
	return ret;
}

int nf_setsockopt(struct sock *sk, u8 pf, int val, char __user *opt, unsigned int len)
{
	int l = (int)len;

	return nf_sockopt(sk, pf, val, opt, &l, false, false);
}
EXPORT_SYMBOL(nf_setsockopt);

int nf_getsockopt(struct sock *sk, u8 pf, int val, char __user *opt, int *len)
{
	return nf_sockopt(sk, pf, val, opt, len, true, false);
}
EXPORT_SYMBOL(nf_getsockopt);

int compat_nf_setsockopt(struct sock *sk, u8 pf, int val, char __user *opt, unsigned int len)
{
	int l = (int)len;

	return nf_sockopt(sk, pf, val, opt, &l, false, true);
}
EXPORT_SYMBOL(compat_nf_setsockopt);

int compat_nf_getsockopt(struct sock *sk, u8 pf, int val, char __user *opt, int *len)
{
	return nf_sockopt(sk, pf, val, opt, len, true, true);
}
EXPORT_SYMBOL(compat_nf_getsockopt);

KOVRA_END_DECLS
