// Two controls on one page: each runs its own census and keeps its own records.
var first = new ActiveXObject("VORORO.vororoCtrl.1");
var second = new ActiveXObject("VORORO.vororoCtrl.1");
first.InitVorOro(0);
second.InitVorOro(0);
while (first.WQelIsReady() < 4 || second.WQelIsReady() < 4) WScript.Sleep(20);
WScript.Echo("states", first.WQelIsReady(), second.WQelIsReady());
WScript.Echo("devices", first.WQelGetDeviceCount(), second.WQelGetDeviceCount());
// A new census on one leaves the other's records alone.
first.RefreshVorOro(0);
WScript.Echo("second while the first restarts:", second.WQelGetDeviceCount(),
             second.WQeLGetDeviceDesc(0));
while (first.WQelIsReady() < 4) WScript.Sleep(20);
WScript.Echo("first again", first.WQelGetDeviceCount(), first.WQeLGetDeviceDesc(0));
