$(eval $(call target_test,cmpxchg,tests/unit/arch/mips/kernel/cmpxchg_test.cpp,arch/mips/kernel/cmpxchg.cpp))
