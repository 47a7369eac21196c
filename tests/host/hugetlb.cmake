# Huge pages: the reservation map of files and private areas.
kovra_host_test(hugetlb_resv_map
  TESTS hugetlb_resv_map_test.cpp
  KERNEL mm/hugetlb_resv_map.cpp lib/list_debug.cpp
  SHIM bug.cpp libds_support.cpp libds_alloc_fail.cpp slab_caches.cpp)
