/* Id translation through the maps of user namespaces.  A map is written
 * once, its extents before its count, so a reader that sees the count sees
 * every extent: translation takes no lock. */
#include <kovra/user_namespace.h>
#include <kovra/mutex.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

int overflowuid = 65534;
int overflowgid = 65534;
int fs_overflowuid = 65534;
int fs_overflowgid = 65534;

/* Serialises map writes, setgroups-file writes and the reads of a
 * namespace's setgroups state that must agree with its gid map. */
DEFINE_MUTEX(userns_state_mutex);

u32 map_nr_extents(const struct uid_gid_map *map)
{
	return __atomic_load_n(&map->nr_extents, __ATOMIC_ACQUIRE);
}

u32 map_id_range_down(const struct uid_gid_map *map, u32 id, u32 count)
{
	u32 last = id + count - 1;
	u32 extents = map_nr_extents(map);

	for (u32 idx = 0; idx < extents; idx++) {
		const struct uid_gid_extent *e = &map->extent[idx];
		u32 first = e->first;
		u32 end = first + e->count - 1;

		if (first <= id && id <= end && first <= last && last <= end)
			return id - first + e->lower_first;
	}
	return (u32)-1;
}

static u32 map_id_down(const struct uid_gid_map *map, u32 id)
{
	return map_id_range_down(map, id, 1);
}

static u32 map_id_up(const struct uid_gid_map *map, u32 id)
{
	u32 extents = map_nr_extents(map);

	for (u32 idx = 0; idx < extents; idx++) {
		const struct uid_gid_extent *e = &map->extent[idx];
		u32 first = e->lower_first;
		u32 end = first + e->count - 1;

		if (first <= id && id <= end)
			return id - first + e->first;
	}
	return (u32)-1;
}

kuid_t make_kuid(struct user_namespace *ns, u32 uid)
{
	return kuid_t{ map_id_down(&ns->uid_map, uid) };
}
EXPORT_SYMBOL(make_kuid);

kgid_t make_kgid(struct user_namespace *ns, u32 gid)
{
	return kgid_t{ map_id_down(&ns->gid_map, gid) };
}
EXPORT_SYMBOL(make_kgid);

kprojid_t make_kprojid(struct user_namespace *ns, u32 projid)
{
	return kprojid_t{ map_id_down(&ns->projid_map, projid) };
}
EXPORT_SYMBOL(make_kprojid);

u32 from_kuid(struct user_namespace *targ, kuid_t kuid)
{
	return map_id_up(&targ->uid_map, kuid.val);
}
EXPORT_SYMBOL(from_kuid);

u32 from_kgid(struct user_namespace *targ, kgid_t kgid)
{
	return map_id_up(&targ->gid_map, kgid.val);
}
EXPORT_SYMBOL(from_kgid);

u32 from_kprojid(struct user_namespace *targ, kprojid_t kprojid)
{
	return map_id_up(&targ->projid_map, kprojid.val);
}
EXPORT_SYMBOL(from_kprojid);

u32 from_kuid_munged(struct user_namespace *targ, kuid_t kuid)
{
	u32 uid = from_kuid(targ, kuid);

	return uid == (u32)-1 ? (u32)overflowuid : uid;
}
EXPORT_SYMBOL(from_kuid_munged);

u32 from_kgid_munged(struct user_namespace *targ, kgid_t kgid)
{
	u32 gid = from_kgid(targ, kgid);

	return gid == (u32)-1 ? (u32)overflowgid : gid;
}
EXPORT_SYMBOL(from_kgid_munged);

u32 from_kprojid_munged(struct user_namespace *targ, kprojid_t kprojid)
{
	u32 projid = from_kprojid(targ, kprojid);

	return projid == (u32)-1 ? (u32)OVERFLOW_PROJID : projid;
}
EXPORT_SYMBOL(from_kprojid_munged);

struct user_namespace *current_user_ns(void)
{
	return current_cred()->user_ns;
}
EXPORT_SYMBOL(current_user_ns);

bool current_in_userns(const struct user_namespace *target_ns)
{
	for (const struct user_namespace *ns = current_user_ns(); ns; ns = ns->parent)
		if (ns == target_ns)
			return true;
	return false;
}

bool userns_may_setgroups(const struct user_namespace *ns)
{
	bool allowed;

	mutex_lock(&userns_state_mutex);
	/* Until the gid map is written no gid can be translated, and a
	 * namespace that denies setgroups keeps denying it. */
	allowed = ns->gid_map.nr_extents != 0 && (ns->flags & USERNS_SETGROUPS_ALLOWED);
	mutex_unlock(&userns_state_mutex);
	return allowed;
}

KOVRA_END_DECLS
