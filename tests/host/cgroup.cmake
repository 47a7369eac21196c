# Control groups: v1 mount options, "cgroup.subtree_control" words and the
# order of pid listings.
kovra_host_test(cgroup_opts
  TESTS ${CMAKE_CURRENT_SOURCE_DIR}/cgroup_opts_test.cpp
  KERNEL kernel/cgroup/cgroup_opts.cpp lib/sort.cpp lib/string.cpp lib/ctype.cpp
  SHIM alloc.cpp bug.cpp strfmt_mem.cpp)
