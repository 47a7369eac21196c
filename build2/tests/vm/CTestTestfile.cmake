# CMake generated Testfile for 
# Source directory: /work/wt/kobj29/tests/vm
# Build directory: /work/wt/kobj29/build2/tests/vm
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
