// Prints what the page put in each element, a table row on one line with its mark's class, then
// clicks every button and prints the messages again.
function textOf(element) {
    if (element.text !== undefined) return element.text;
    var parts = [];
    for (var i = 0; i < element.children.length; i++) parts.push(textOf(element.children[i]));
    return parts.join(" | ");
}
function show(id) {
    var children = elements[id].children;
    host.Echo(id + ":");
    for (var i = 0; i < children.length; i++) {
        var child = children[i], mark = child.firstChild;
        var kind = child.tagName == "#text" ? "" : child.tagName + " ";
        if (child.tagName == "tr") kind += "(" + mark.className + ") ";
        host.Echo("  " + kind + textOf(child));
    }
}
// How many devices the census had when the page first showed its progress depends on timing.
host.Echo("progress while running: " +
          (progressTexts.length > 0 ? progressTexts[0].replace(/[0-9]+ devices/, "N devices") : "none"));
for (var s = 0; s < ids.length; s++) show(ids[s]);
var buttons = elements.messages.children;
for (var b = 0; b < buttons.length; b++)
    if (buttons[b].tagName == "button") buttons[b].onclick();
show("messages");
