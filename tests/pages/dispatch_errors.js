// What a page meets when it calls the control wrongly: each failure is an Error with the
// script host's number and text. The last one is not caught and ends the script.
function attempt(what, call) {
    try {
        WScript.Echo(what, "gave", call());
    } catch (e) {
        WScript.Echo(what, "failed:", e.number, e.description);
    }
}

attempt("unknown program identifier", function () { return new ActiveXObject("VORORO.nothing.1"); });
var ctrl = new ActiveXObject("vororo.VORORORCTRL.1".replace("RORCTRL", "ROCTRL"));
attempt("letters in any case", function () { return ctrl.wqelisready(); });
attempt("unknown method", function () { return ctrl.WQelEvaluateDriver(0, 0); });
attempt("text for an index", function () { return ctrl.WQelGetDeviceType("first"); });
attempt("number text for an index", function () { return ctrl.WQelGetDeviceType("0"); });
attempt("missing argument", function () { return ctrl.InitVorOro(); });
attempt("extra argument", function () { return ctrl.WQelGetDeviceCount(1); });
attempt("code out of range", function () { return ctrl.InitVorOro(4294967295); });
ctrl.WQelGetDeviceType(0, 1);
WScript.Echo("not reached");
