$(eval $(call target_test,xarray,tests/unit/lib/xarray_test.cpp tests/unit/lib/xarray_env.cpp tests/unit/support/warn.cpp,lib/xarray.cpp lib/radix-tree.cpp))
$(eval $(call target_test,radix_tree,tests/unit/lib/radix_tree_test.cpp tests/unit/lib/xarray_env.cpp tests/unit/support/warn.cpp,lib/xarray.cpp lib/radix-tree.cpp))
$(eval $(call target_test,idr,tests/unit/lib/idr_test.cpp tests/unit/lib/xarray_env.cpp tests/unit/support/warn.cpp,lib/idr.cpp lib/xarray.cpp lib/radix-tree.cpp))
