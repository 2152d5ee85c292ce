// The driver-update page's walk over the control: start the census, poll until it ends, read
// every getter for every device and for indexes outside the list, ask the service again, ask
// for verdicts, read the machine facts, find and start the desktop client, take a new census.
var ctrl = new ActiveXObject("VORORO.vororoCtrl.1");

// A size of all bits set means "no offer"; script hosts print that number differently.
function size(value) {
    return value > 4294967295 ? "none" : "" + value;
}

// Script hosts print booleans differently too.
function yes(value) {
    return value ? "yes" : "no";
}

function waitForCensus() {
    var state = ctrl.WQelIsReady();
    while (state == 2 || state == 3) {
        WScript.Sleep(20);
        state = ctrl.WQelIsReady();
    }
    return state;
}

function record(i) {
    return [i, ctrl.WQelGetDeviceType(i), ctrl.WQeLGetDeviceDesc(i),
            ctrl.WQelGetLocalDrvStatus(i), ctrl.WQelGetLocalDrvVersion(i),
            ctrl.WQelGetLocalDrvDate(i), ctrl.WQelGetQueryDrvVersion(i),
            ctrl.WQelGetQueryDrvDate(i), size(ctrl.WQelGetQueryDrvSize(i))].join(" | ");
}

WScript.Echo("before: state", ctrl.WQelIsReady(), "devices", ctrl.WQelGetDeviceCount(),
             "description [" + ctrl.WQeLGetDeviceDesc(0) + "]");
WScript.Echo("start:", yes(ctrl.InitVorOro(0)));
WScript.Echo("census state", waitForCensus());
// A method without arguments may also be read as a property.
WScript.Echo("finished as a property read:", yes(ctrl.WQelIsReady == 4));

var count = ctrl.WQelGetDeviceCount();
WScript.Echo("devices", count);
for (var i = 0; i < count; i++) WScript.Echo(record(i));

var outside = [-1, count, 4294967295];
for (var k = 0; k < outside.length; k++)
    WScript.Echo("outside", record(outside[k]), "| evaluate", ctrl.WQelEvaluteDriver(outside[k], 1024));

WScript.Echo("refresh offers:", yes(ctrl.WQelRefreshQueryDrv(1024)));
for (var j = 0; j < count; j++)
    WScript.Echo("offer", j, ctrl.WQelGetQueryDrvVersion(j), ctrl.WQelGetQueryDrvDate(j),
                 size(ctrl.WQelGetQueryDrvSize(j)), "| evaluate", ctrl.WQelEvaluteDriver(j, 1024));

WScript.Echo("memory", ctrl.WQelGetMemorySize(), "| disk", ctrl.WQelGetHardDiskSize(0),
             ctrl.WQelGetHardDiskSize(3), "| drive C:", ctrl.WQelGetLogicalDriverSize("C:\\"),
             "| current drive", ctrl.WQelGetLogicalDriverSize(""));
WScript.Echo("directx", ctrl.WQelGetDirectxVersion(), "| architecture",
             ctrl.WQelGetCpuArchitecture(), "| MHz", ctrl.WQelGetCPUMHZ(), "| cores",
             ctrl.WQelGetCPUCoreCount());
WScript.Echo("cpu", ctrl.WQelGetCPUDesc());
WScript.Echo("client installed:", yes(ctrl.WQelIsSetupQel()), "| started:",
             yes(ctrl.WQelRunQel("")));

WScript.Echo("new census:", yes(ctrl.RefreshVorOro(0)), "state", waitForCensus(), "devices",
             ctrl.WQelGetDeviceCount());
