# Flattens a registry export (UTF-8) to one line per key and one per value, each value prefixed
# with its key, so two exports compare with comm.
{
    sub(/\r$/, "")
    if (cont) { sub(/^ +/, ""); line = line $0 } else line = $0
    if (line ~ /\\$/) { sub(/\\$/, "", line); cont = 1; next }
    cont = 0
    if (line == "" || line ~ /^#/ || line ~ /^(REGEDIT4|Windows Registry Editor)/) next
    if (line ~ /^\[/) { key = line; print key; next }
    print key "\t" line
}
