$(eval $(call target_test,rbtree,tests/unit/lib/rbtree_test.cpp,lib/rbtree.cpp))
