# Sourced by ./test and the test harness scripts.
#
# Exports KESTOVA_TIME_SCALE: how many times longer time-outs and waits of the tests may be,
# 8 divided by the cores this process may run on (taskset and cgroups counted), rounded up:
# 1 from 8 cores on, 4 on 2 cores. A value already set is kept, so ./test decides once.
if [ -z "${KESTOVA_TIME_SCALE:-}" ]; then
  KESTOVA_TIME_SCALE=$(( ($(nproc) + 7) / $(nproc) ))
fi
export KESTOVA_TIME_SCALE
