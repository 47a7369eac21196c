/* Uevents: a kobject's state change as a message of KEY=value variables,
 * numbered and broadcast on the kernel-uevent netlink protocol of every
 * network namespace. */
#include <kovra/kobject.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/net_namespace.h>
#include <kovra/netlink.h>
#include <kovra/printk.h>
#include <kovra/skbuff.h>
#include <kovra/slab.h>
#include <kovra/sock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

u64 uevent_seqnum;

/* One kernel socket per network namespace. */
struct uevent_sock {
	struct list_head list;
	struct sock *sk;
};

static LIST_HEAD(uevent_sock_list);
/* Numbers events and sends them, so that they leave in number order on
 * every socket, and guards the socket list. */
static DEFINE_MUTEX(uevent_sock_mutex);

static const char *const kobject_actions[] = {
	[KOBJ_ADD] = "add",
	[KOBJ_REMOVE] = "remove",
	[KOBJ_CHANGE] = "change",
	[KOBJ_MOVE] = "move",
	[KOBJ_ONLINE] = "online",
	[KOBJ_OFFLINE] = "offline",
};
static_assert(ARRAY_SIZE(kobject_actions) == KOBJ_MAX);

int kobject_action_type(const char *buf, size_t count, enum kobject_action *type)
{
	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	for (int action = 0; action < KOBJ_MAX; action++) {
		if (strncmp(kobject_actions[action], buf, count) != 0)
			continue;
		if (kobject_actions[action][count] != '\0')
			continue;
		*type = (enum kobject_action)action;
		return 0;
	}
	return -EINVAL;
}

/* Withholds an event from a listener of another namespace than the
 * object's, when the object's directory is tagged by namespace. */
static int kobj_bcast_filter(struct sock *dsk, struct sk_buff *skb, void *data)
{
	struct kobject *kobj = (struct kobject *)data;
	const struct kobj_ns_type_operations *ops;

	ops = kobj_ns_ops(kobj);
	if (!ops && kobj->kset) {
		struct kobject *ksobj = &kobj->kset->kobj;

		if (ksobj->parent != nullptr)
			ops = kobj_ns_ops(ksobj->parent);
	}
	if (ops && ops->netlink_ns && kobj->ktype->namespace_) {
		const void *sock_ns = ops->netlink_ns(dsk);
		const void *ns = kobj->ktype->namespace_(kobj);

		return sock_ns != ns;
	}
	return 0;
}

int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	va_list args;
	int len;

	if (env->envp_idx >= (int)ARRAY_SIZE(env->envp)) {
		WARN(1, KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_start(args, format);
	len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - env->buflen, format, args);
	va_end(args);
	if (len >= (int)(sizeof(env->buf) - env->buflen)) {
		WARN(1, KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}
EXPORT_SYMBOL_GPL(add_uevent_var);

/* The message on one socket: "action@devpath", then each variable, each
 * with its NUL. */
static int uevent_broadcast(struct uevent_sock *ue_sk, struct kobject *kobj,
			    struct kobj_uevent_env *env, const char *action_string,
			    const char *devpath)
{
	size_t len = strlen(action_string) + strlen(devpath) + 2;
	struct sk_buff *skb;
	char *scratch;
	int retval;

	if (!netlink_has_listeners(ue_sk->sk, 1))
		return 0;
	skb = __alloc_skb(len + env->buflen, GFP_KERNEL, 0, -1);
	if (!skb)
		return -ENOMEM;
	scratch = (char *)skb_put(skb, len);
	sprintf(scratch, "%s@%s", action_string, devpath);
	/* The variables lie back to back in env->buf already. */
	memcpy(skb_put(skb, env->buflen), env->buf, env->buflen);
	NETLINK_CB(skb).dst_group = 1;
	retval = netlink_broadcast_filtered(ue_sk->sk, skb, 0, 1, GFP_KERNEL, kobj_bcast_filter,
					    kobj);
	/* A receiver that overran or nobody there is no sender's fault. */
	if (retval == -ENOBUFS || retval == -ESRCH)
		retval = 0;
	return retval;
}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kobj_uevent_env *env;
	const char *action_string = kobject_actions[action];
	const char *devpath = nullptr;
	const char *subsystem;
	struct kobject *top_kobj;
	struct kset *kset;
	const struct kset_uevent_ops *uevent_ops;
	struct uevent_sock *ue_sk;
	int retval = 0;

	pr_debug("kobject: '%s' (%p): %s\n", kobject_name(kobj), kobj, __func__);

	/* The set of the object or of its nearest ancestor in one. */
	top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset) {
		pr_debug("kobject: '%s' (%p): %s: attempted to send uevent without kset!\n",
			 kobject_name(kobj), kobj, __func__);
		return -EINVAL;
	}
	kset = top_kobj->kset;
	uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress) {
		pr_debug("kobject: '%s' (%p): %s: uevent_suppress caused the event to drop!\n",
			 kobject_name(kobj), kobj, __func__);
		return 0;
	}
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(kset, kobj)) {
		pr_debug("kobject: '%s' (%p): %s: filter function caused the event to drop!\n",
			 kobject_name(kobj), kobj, __func__);
		return 0;
	}
	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(kset, kobj);
	else
		subsystem = kobject_name(&kset->kobj);
	if (!subsystem) {
		pr_debug("kobject: '%s' (%p): %s: unset subsystem caused the event to drop!\n",
			 kobject_name(kobj), kobj, __func__);
		return 0;
	}

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;
	for (int i = 0; envp_ext && envp_ext[i]; i++) {
		retval = add_uevent_var(env, "%s", envp_ext[i]);
		if (retval)
			goto exit;
	}
	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kset, kobj, env);
		if (retval) {
			pr_debug("kobject: '%s' (%p): %s: uevent() returned %d\n",
				 kobject_name(kobj), kobj, __func__, retval);
			goto exit;
		}
	}

	/* Marked before sending: the automatic remove event on release
	 * follows what was announced, not what was heard. */
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	else if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	mutex_lock(&uevent_sock_mutex);
	retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
	if (retval) {
		mutex_unlock(&uevent_sock_mutex);
		goto exit;
	}
	list_for_each_entry(ue_sk, &uevent_sock_list, list)
		retval = uevent_broadcast(ue_sk, kobj, env, action_string, devpath);
	mutex_unlock(&uevent_sock_mutex);

exit:
	kfree(devpath);
	kfree(env);
	return retval;
}
EXPORT_SYMBOL_GPL(kobject_uevent_env);

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}
EXPORT_SYMBOL_GPL(kobject_uevent);

int uevent_net_init(struct net *net)
{
	struct uevent_sock *ue_sk;
	struct netlink_kernel_cfg cfg = {
		.groups = 1,
		.flags = NL_CFG_F_NONROOT_RECV,
	};

	ue_sk = (struct uevent_sock *)kzalloc(sizeof(*ue_sk), GFP_KERNEL);
	if (!ue_sk)
		return -ENOMEM;
	ue_sk->sk = __netlink_kernel_create(net, NETLINK_KOBJECT_UEVENT, nullptr, &cfg);
	if (!ue_sk->sk) {
		printk(KERN_ERR "kobject_uevent: unable to create netlink socket!\n");
		kfree(ue_sk);
		return -ENODEV;
	}
	mutex_lock(&uevent_sock_mutex);
	list_add_tail(&ue_sk->list, &uevent_sock_list);
	mutex_unlock(&uevent_sock_mutex);
	return 0;
}

void uevent_net_exit(struct net *net)
{
	struct uevent_sock *ue_sk;

	mutex_lock(&uevent_sock_mutex);
	list_for_each_entry(ue_sk, &uevent_sock_list, list) {
		if (sock_net(ue_sk->sk) == net)
			goto found;
	}
	mutex_unlock(&uevent_sock_mutex);
	return;

found:
	list_del(&ue_sk->list);
	mutex_unlock(&uevent_sock_mutex);
	netlink_kernel_release(ue_sk->sk);
	kfree(ue_sk);
}

static struct pernet_operations uevent_net_ops = {
	.init = uevent_net_init,
	.exit = uevent_net_exit,
};

static int __init kobject_uevent_init(void)
{
	return register_pernet_subsys(&uevent_net_ops);
}
postcore_initcall(kobject_uevent_init);

KOVRA_END_DECLS
