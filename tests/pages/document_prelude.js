// A stand-in for the browser's page around examples/driver-page.js: the elements of
// driver-page.html, a user agent of Internet Explorer 8 on 32-bit Windows 7, timers that wait
// and run at once, and the object tag's control. WScript is hidden so that the page takes its
// document path; document_epilogue.js prints what the page built and clicks its buttons.
var host = WScript;
WScript = undefined;

function FakeElement(tag, text) {
    this.tagName = tag;
    this.text = text;
    this.className = "";
    this.children = [];
    this.firstChild = null;
}
FakeElement.prototype.appendChild = function (child) {
    this.children.push(child);
    this.firstChild = this.children[0];
    return child;
};
FakeElement.prototype.removeChild = function (child) {
    var kept = [];
    for (var i = 0; i < this.children.length; i++)
        if (this.children[i] != child) kept.push(this.children[i]);
    this.children = kept;
    this.firstChild = kept.length > 0 ? kept[0] : null;
    return child;
};

var elements = {vororo: new ActiveXObject("VORORO.vororoCtrl.1")};
var ids = ["title", "progress", "devices", "messages"];
for (var e = 0; e < ids.length; e++) elements[ids[e]] = new FakeElement("#" + ids[e]);
var progressTexts = [];

var navigator = {userAgent: "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)"};
var window = {setTimeout: function (fn, ms) {
    progressTexts.push(elements.progress.firstChild.text);
    host.Sleep(ms);
    fn();
}};
var document = {
    getElementById: function (id) { return elements[id]; },
    createElement: function (tag) { return new FakeElement(tag); },
    createTextNode: function (text) { return new FakeElement("#text", text); }
};
