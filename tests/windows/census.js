// A census on the machine that runs it, under the platform's script host (cscript), against a
// driver service whose catalog knows one of the machine's monitors:
//   cscript //nologo census.js NAME VERSION DATE SIZE
// NAME, VERSION, DATE and SIZE are what the service offers for that monitor. The display
// adapter stays unknown to the service. Prints one line per device and per check, then
// "census: N check(s) failed"; the exit status is 1 when any failed.
var args = WScript.Arguments;
var failed = 0;

function check(ok, what) {
    WScript.Echo((ok ? "ok: " : "FAIL: ") + what);
    if (!ok) failed++;
}

var control = new ActiveXObject("VORORO.vororoCtrl.1");
check(control.WQelIsReady() == 1, "before a census the state is 1");
check(control.WQelGetDeviceCount() == 0, "before a census there are no devices");
check(control.InitVorOro(0) === true, "InitVorOro starts a census");

// Not every script host implements WScript.Sleep: poll against the clock instead.
var state = control.WQelIsReady();
var end = new Date().getTime() + 60000;
while ((state == 2 || state == 3) && new Date().getTime() < end) state = control.WQelIsReady();
check(state == 4, "the census finishes with state 4");

var count = control.WQelGetDeviceCount();
var display = -1;
var monitor = -1;
for (var i = 0; i < count; i++) {
    var type = control.WQelGetDeviceType(i);
    var description = control.WQeLGetDeviceDesc(i);
    WScript.Echo("device " + i + ": type " + type + ", " + description + ", installed " +
                 control.WQelGetLocalDrvVersion(i) + " of " + control.WQelGetLocalDrvDate(i) +
                 ", offered " + control.WQelGetQueryDrvVersion(i) + " of " +
                 control.WQelGetQueryDrvDate(i) + ", size " + control.WQelGetQueryDrvSize(i));
    if (type == 0 && display < 0) display = i;
    if (type == 8 && description == args(0)) monitor = i;
}
check(display >= 0, "the census finds a display adapter");
check(monitor >= 0, "the service's name replaces the monitor's description");
if (monitor >= 0) {
    check(control.WQelGetQueryDrvVersion(monitor) == args(1), "offered version " + args(1));
    check(control.WQelGetQueryDrvDate(monitor) == args(2), "offered date " + args(2));
    check(control.WQelGetQueryDrvSize(monitor) == Number(args(3)), "offered size " + args(3));
}
if (display >= 0) {
    // All 64 bits set: the script engine turns the unsigned 64-bit value into a double. Wine's
    // JScript prints it as 1.84467440737096E+19 (Duktape: 18446744073709552000); both compare
    // equal to the literal below.
    var none = control.WQelGetQueryDrvSize(display);
    WScript.Echo("size without an offer: " + none);
    check(typeof none == "number" && none == 18446744073709551615,
          "no offer for the display adapter: size 2^64 - 1");
}

check(control.WQelGetDeviceType(4294967295) == 0, "index 4294967295 counts as -1: type 0");
check(control.WQeLGetDeviceDesc(count) === "", "index past the end: empty description");
check(control.WQelGetQueryDrvSize(-1) == 0, "index -1: size 0");
check(typeof control.WQelGetCPUDesc() == "string" && control.WQelGetCPUCoreCount() >= 1,
      "processor facts");
check(control.WQelGetMemorySize() > 0, "memory size");

WScript.Echo("census: " + failed + " check(s) failed");
WScript.Quit(failed == 0 ? 0 : 1);
