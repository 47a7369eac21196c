# CMake generated Testfile for 
# Source directory: /work/wt/kobj29
# Build directory: /work/wt/kobj29/build2
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests/host")
subdirs("tests/vm")
