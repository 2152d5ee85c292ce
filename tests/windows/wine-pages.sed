# What Wine's script host prints differently from the Linux host, turned back before the page
# scripts' output is compared with tests/pages/NAME.out. Each line is one difference of Wine's
# script engine, not of the control.
#
# A failed dispatch call reaches the page as the dispatch error itself, without a description,
# where the Linux host raises the script engine's own error number and text.
s/ failed: -2147352571 $/ failed: -2146828275 Type mismatch/
s/ failed: -2147352562 $/ failed: -2146827838 Wrong number of arguments or invalid property assignment/
