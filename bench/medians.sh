# Sourced by the benchmark scripts that take the median of several runs:
#   medians   the column medians of the lines on standard input, on one line
#   cpu [PID] nanoseconds on a CPU, summed over the threads of process PID
#             (default $pid)
medians() {
  awk '{ for (i = 1; i <= NF; i++) v[i, NR] = $i; n = NF }
       END { for (i = 1; i <= n; i++) {
               for (r = 1; r <= NR; r++) a[r] = v[i, r] + 0
               for (r = 2; r <= NR; r++)
                 for (s = r; s > 1 && a[s - 1] > a[s]; s--) {
                   t = a[s]; a[s] = a[s - 1]; a[s - 1] = t }
               printf "%s%s", a[int((NR + 1) / 2)], (i < n ? " " : "\n") } }'
}
cpu() {
  cat /proc/"${1:-$pid}"/task/*/schedstat | awk '{n += $1} END {printf "%.0f", n}'
}
