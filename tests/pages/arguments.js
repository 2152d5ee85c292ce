// The script host's own objects: arguments, echo and the exit code.
WScript.Echo("arguments", WScript.Arguments.length);
for (var i = 0; i < WScript.Arguments.length; i++) WScript.Echo(i, WScript.Arguments(i));
WScript.Echo("joined", "by", "blanks", 1, "2");
WScript.Quit(WScript.Arguments.length);
WScript.Echo("not reached");
