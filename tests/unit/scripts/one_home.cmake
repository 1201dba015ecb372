# One home per fact: the page and cache-line sizes, the PKMAP base, the page-frame
# helpers and the other facts of scripts/check-one-home.py are defined once and
# never spelled out by hand (the check first proves each of its rules fires).
add_test(NAME host.one_home
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/scripts/check-one-home.py --root ${VORNA_ROOT} --self-test)
