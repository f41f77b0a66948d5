#!/usr/bin/env bash
# Every object that holds code in the given static libraries carries the
# coverage counters of a fuzzing build, so the fuzz targets that link them get
# feedback from inside them.
#   CheckCoverageSections.sh path/to/readelf lib.a...
set -u -o pipefail
readelf=$1
shift
if [ $# -eq 0 ]; then
  echo "no libraries to check"
  exit 1
fi
status=0
for archive in "$@"; do
  # readelf -SW lists each member as "File: lib.a(member.o)" and then its
  # sections: "[Nr] Name Type Address Off Size ...".
  report=$("$readelf" -SW "$archive" | awk '
    function close_member() {
      if (member != "") {
        objects++
        if (code && !counters) missing = missing " " member
      }
    }
    /^File: / { close_member(); member = $2; code = 0; counters = 0; next }
    /^ *\[ *[0-9]+\]/ {
      sub(/^ *\[ *[0-9]+\] +/, "")
      if ($1 ~ /^\.text/ && $5 !~ /^0+$/) code = 1
      if ($1 == "__sancov_cntrs") counters = 1
    }
    END {
      close_member()
      if (objects == 0) print "no objects"
      else if (missing != "") print "without coverage counters:" missing
    }') || report="cannot read it"
  if [ -n "$report" ]; then
    echo "FAILED $archive: $report"
    status=1
  else
    echo "ok $archive"
  fi
done
exit $status
