import QtQuick
import QtTest
import Tolvane.App

TestCase {
    id: testCase
    name: "Dashboard"
    width: 1440
    height: 900
    visible: true
    when: windowShown

    readonly property var records: [
        { name: "Office Laser", isDefault: true, cupsName: "Office_Laser", paperWidth: 215.9, paperHeight: 279.4 },
        { name: "Label 4x6", isDefault: false, cupsName: "Label_4x6", paperWidth: 100.5, paperHeight: 152.4 },
        { isDefault: false, cupsName: "nameless", paperWidth: 210, paperHeight: 297 },
        { name: "Closed Queue", cupsName: "closed" }
    ]

    Component {
        id: screenComponent
        DashboardScreen {
            width: 1440
            height: 900
        }
    }

    Component {
        id: appComponent
        Main {}
    }

    /// A dashboard whose first load has ended with `printers`.
    function makeScreen(printers) {
        fakeChannel.setPrinters(printers);
        const before = fakeChannel.callCount("printerlist");
        const screen = createTemporaryObject(screenComponent, testCase);
        tryVerify(() => fakeChannel.callCount("printerlist") === before + 1, 5000);
        tryCompare(AppProvider, "isLoading", false);
        return screen;
    }

    function select(screen, index) {
        mouseClick(findChild(screen, "navItem" + index));
        compare(screen.selectedIndex, index);
    }

    function card(screen, index) {
        const list = findChild(screen, "printerList");
        list.positionViewAtIndex(index, ListView.Contain);
        tryVerify(() => list.itemAtIndex(index) !== null, 2000, "card " + index + " is created");
        return list.itemAtIndex(index);
    }

    function init() {
        fakeChannel.release();
        fakeChannel.clearCalls();
        fakeChannel.setDefaultAccepted(true);
        fakeServer.clear();
        fakeServer.setPortFree(true);
    }

    function test_headerTitles_data() {
        return [
            { tag: "printers", index: 1, title: "Connected Printers" },
            { tag: "settings", index: 2, title: "App Settings" },
            { tag: "dashboard", index: 0, title: "Dashboard Overview" }
        ];
    }

    function test_headerTitles(data) {
        const screen = makeScreen([]);
        select(screen, (data.index + 1) % 3);
        select(screen, data.index);
        compare(findChild(screen, "headerTitle").text, data.title);
        const tabs = ["dashboardTab", "printerListTab", "settingsTab"];
        for (let i = 0; i < 3; ++i)
            compare(findChild(screen, tabs[i]).visible, i === data.index, tabs[i]);
        // Selecting the selected item again changes nothing.
        select(screen, data.index);
        compare(findChild(screen, "headerTitle").text, data.title);
    }

    function test_statusCard() {
        const screen = makeScreen([]);
        const heading = findChild(screen, "statusHeading");
        const text = findChild(screen, "statusText");
        const retry = findChild(screen, "retryButton");

        // A start that could not bind its port is no running server.
        AppProvider.setServerInfo("Error: Port 4545 is already in use (The bound address is already in use).", false);
        compare(heading.text, "Server Offline");
        compare(text.text, "Error: Port 4545 is already in use (The bound address is already in use).");
        verify(retry.visible);
        verify(retry.enabled);

        // Retry restarts on the current port and reports the new start.
        fakeServer.setPortFree(false);
        mouseClick(retry);
        compare(fakeServer.restarts, [4545]);
        verify(!retry.enabled);
        tryCompare(retry, "enabled", true);
        compare(heading.text, "Server Offline");

        fakeServer.setPortFree(true);
        mouseClick(retry);
        tryCompare(heading, "text", "Server is Active & Listening");
        compare(text.text, "Vornik SaaS Engine running on port 4545");
        verify(!retry.visible);
        compare(fakeServer.restarts, [4545, 4545]);
    }

    function test_printerCount() {
        const screen = makeScreen(records.slice(0, 3));
        compare(findChild(screen, "printerCount").text, "3");
        // While a reload runs the previous count stays.
        fakeChannel.hold();
        fakeChannel.setPrinters([records[0]]);
        mouseClick(findChild(screen, "refreshButton"));
        tryCompare(AppProvider, "isLoading", true);
        compare(findChild(screen, "printerCount").text, "3");
        fakeChannel.release();
        tryCompare(findChild(screen, "printerCount"), "text", "1");
    }

    function test_settingsPort_data() {
        return [
            { tag: "8080", input: "8080", port: 8080 },
            { tag: "+8080", input: "+8080", port: 8080 },
            { tag: "0x1F90", input: "0x1F90", port: 8080 },
            { tag: "spaces around", input: " 9000 ", port: 9000 },
            { tag: "lowest", input: "1025", port: 1025 },
            { tag: "highest", input: "65534", port: 65534 },
            { tag: "empty", input: "", port: null },
            { tag: "letters", input: "abc", port: null },
            { tag: "decimal point", input: "80.5", port: null },
            { tag: "negative", input: "-8080", port: null },
            { tag: "1024", input: "1024", port: null },
            { tag: "65535", input: "65535", port: null },
            { tag: "huge", input: "123456789012345678901234567890", port: null },
            { tag: "hex without digits", input: "0x", port: null }
        ];
    }

    function test_settingsPort(data) {
        const screen = makeScreen([]);
        select(screen, 2);
        const field = findChild(screen, "portField");
        const notice = findChild(screen, "notice");
        AppProvider.setPort(4545);
        field.text = data.input;
        mouseClick(findChild(screen, "applyButton"));

        tryCompare(notice, "shown", true);
        if (data.port !== null) {
            compare(notice.text, "Restarting server on port " + data.port + "...");
            verify(!notice.isError);
            compare(fakeServer.restarts, [data.port]);
            tryCompare(AppProvider, "port", data.port);
            tryCompare(AppProvider, "serverStatus", "Vornik SaaS Engine running on port " + data.port);
        } else {
            compare(notice.text, "Please enter a valid port (1025-65534)");
            verify(notice.isError);
            verify(Qt.colorEqual(notice.color, "#DC2626"));
            compare(AppProvider.port, 4545);
            compare(fakeServer.restarts, []);
        }
        // The field keeps what was typed.
        compare(field.text, data.input);
    }

    // A port that cannot be used: the server keeps serving on its port, nothing is saved, and the
    // settings tab says why. The next port that works clears that and is saved.
    function test_portThatCannotBeBound() {
        const screen = makeScreen([]);
        AppProvider.setServerInfo("Vornik SaaS Engine running on port 4545", true);
        const savedBefore = fakeServer.settingsText();
        select(screen, 2);
        const problem = findChild(screen, "portProblem");
        verify(!problem.visible);
        fakeServer.setPortFree(false);
        findChild(screen, "portField").text = "8081";
        mouseClick(findChild(screen, "applyButton"));
        tryCompare(AppProvider, "isServerStarting", false);
        compare(fakeServer.restarts, [8081]);
        compare(AppProvider.port, 4545);
        compare(fakeServer.settingsText(), savedBefore);
        verify(problem.visible);
        const why = findChild(screen, "portProblemText").text;
        verify(why.startsWith("Error: Port 8081 is already in use"), why);
        verify(why.indexOf("port 4545") >= 0, why);
        select(screen, 0);
        compare(findChild(screen, "statusHeading").text, "Server is Active & Listening");
        compare(findChild(screen, "statusText").text, "Vornik SaaS Engine running on port 4545");
        verify(!findChild(screen, "retryButton").visible);

        fakeServer.setPortFree(true);
        select(screen, 2);
        findChild(screen, "portField").text = "8082";
        mouseClick(findChild(screen, "applyButton"));
        tryCompare(AppProvider, "port", 8082);
        verify(!problem.visible);
        verify(fakeServer.settingsText().indexOf("port=8082") >= 0, fakeServer.settingsText());
    }

    function test_settingsProblemShownUnderStatus() {
        const screen = makeScreen([]);
        const problem = findChild(screen, "authProblemText");
        AppProvider.setAuthProblem("");
        verify(!problem.visible);
        AppProvider.setAuthProblem("Every API key will be refused: the application key is not set.");
        verify(problem.visible);
        compare(problem.text, "Every API key will be refused: the application key is not set.");
        AppProvider.setAuthProblem("");
    }

    // An upgrade under the running window is said under the status, until the agent restarts.
    function test_updateNoticeShownUnderStatus() {
        const screen = makeScreen([]);
        const notice = findChild(screen, "updateNoticeText");
        verify(!notice.visible);
        AppProvider.setUpdateNotice("Tolvane was updated: restart to use the new version");
        verify(notice.visible);
        compare(notice.text, "Tolvane was updated: restart to use the new version");
        AppProvider.setUpdateNotice("");
    }

    // The warnings of the start (file, key, why) are on the settings tab, one line each.
    function test_settingsWarningsShown() {
        const screen = makeScreen([]);
        select(screen, 2);
        const group = findChild(screen, "settingsWarnings");
        AppProvider.setSettingsWarnings([]);
        verify(!group.visible);
        const warnings = [
            "/home/user/.config/tolvane/tolvane.ini: key port: \"eighty\" is not a port number from 1 to 65535; using 4545",
            "environment: TOLVANE_ALLOWED_ORIGINS: \"shop.example/path\" is not a web origin; left out"
        ];
        AppProvider.setSettingsWarnings(warnings);
        verify(group.visible);
        const shown = [];
        const collect = item => {
            if (item.objectName === "settingsWarning")
                shown.push(item.text);
            for (let i = 0; i < item.children.length; ++i)
                collect(item.children[i]);
        };
        collect(group);
        compare(shown, warnings);
        AppProvider.setSettingsWarnings([]);
    }

    function test_typedTextSurvivesTabSwitch() {
        const screen = makeScreen([]);
        select(screen, 2);
        const field = findChild(screen, "portField");
        mouseClick(field);
        keySequence(StandardKey.SelectAll);
        keyClick(Qt.Key_Space);
        keyClick(Qt.Key_9);
        keyClick(Qt.Key_1);
        keyClick(Qt.Key_0);
        keyClick(Qt.Key_0);
        // Enter does not apply.
        keyClick(Qt.Key_Return);
        verify(!findChild(screen, "notice").shown);
        mouseClick(findChild(screen, "applyButton"));
        compare(fakeServer.restarts, [9100]);
        select(screen, 1);
        select(screen, 0);
        select(screen, 2);
        compare(field.text, " 9100");
    }

    function test_refreshOnSettingsTab() {
        const screen = makeScreen([]);
        select(screen, 2);
        const before = fakeChannel.callCount("printerlist");
        mouseClick(findChild(screen, "refreshButton"));
        tryVerify(() => fakeChannel.callCount("printerlist") === before + 1);
    }

    function test_printersViews() {
        const screen = makeScreen([]);
        select(screen, 1);
        const tab = findChild(screen, "printerListTab");
        compare(tab.view, "empty");
        verify(findChild(screen, "emptyView").visible);

        fakeChannel.hold();
        fakeChannel.setPrinters(records);
        mouseClick(findChild(screen, "refreshButton"));
        tryCompare(tab, "view", "loading");
        verify(findChild(screen, "loadingIndicator").visible);
        verify(!findChild(screen, "printerList").visible);
        fakeChannel.release();
        tryCompare(tab, "view", "list");
        const list = findChild(screen, "printerList");
        verify(list.visible);
        compare(list.count, 4);

        // During a reload the list hides behind the indicator and comes back.
        fakeChannel.hold();
        mouseClick(findChild(screen, "refreshButton"));
        tryCompare(tab, "view", "loading");
        verify(!list.visible);
        fakeChannel.release();
        tryCompare(tab, "view", "list");
        verify(list.visible);
    }

    function test_printerCard_data() {
        return [
            { tag: "default", index: 0, title: "Office Laser", paper: "Paper: 8 1/2 × 11 in (216 × 279 mm)", isDefault: true },
            { tag: "halves round up", index: 1, title: "Label 4x6", paper: "Paper: 101 × 152 mm", isDefault: false },
            { tag: "no name", index: 2, title: "Unknown Printer", paper: "Paper: 210 × 297 mm", isDefault: false },
            { tag: "no paper, no flag", index: 3, title: "Closed Queue", paper: "Paper: unknown", isDefault: false }
        ];
    }

    function test_printerCard(data) {
        const screen = makeScreen(records);
        select(screen, 1);
        const item = card(screen, data.index);
        verify(item !== null);
        compare(findChild(item, "printerName").text, data.title);
        compare(findChild(item, "paperSize").text, data.paper);
        compare(item.isDefault, data.isDefault);
        compare(findChild(item, "defaultBadge").visible, data.isDefault);
        compare(findChild(item, "setDefaultButton").visible, !data.isDefault);
    }

    // The chip says what CUPS says of the queue; its message shows under the paper. A record
    // without a state (an older print service) shows no chip.
    function test_stateChip_data() {
        return [
            { tag: "idle", state: "idle", accepting: true, message: null, chip: "Ready", colour: "#DCFCE7" },
            { tag: "processing", state: "processing", accepting: true, message: "Printing page 2",
              chip: "Printing", colour: "#E0F2FE" },
            { tag: "stopped", state: "stopped", accepting: true, message: "Paused by the administrator",
              chip: "Stopped", colour: "#FFEDD5" },
            { tag: "not accepting", state: "idle", accepting: false, message: "Rejecting Jobs",
              chip: "Not accepting jobs", colour: "#FEE2E2" },
            { tag: "stopped and not accepting", state: "stopped", accepting: false, message: null,
              chip: "Not accepting jobs", colour: "#FEE2E2" },
            { tag: "a network printer that does not answer", state: "idle", accepting: true, reachable: false,
              message: "The printer does not respond", chip: "Not responding", colour: "#FEE2E2" },
            { tag: "no state", state: undefined, accepting: undefined, message: undefined, chip: "", colour: "" }
        ];
    }

    function test_stateChip(data) {
        const record = { name: "Büro Drucker Erdgeschoss", isDefault: false, cupsName: "Buero",
                         paperWidth: 210, paperHeight: 297 };
        if (data.state !== undefined)
            Object.assign(record, { state: data.state, stateReasons: [], accepting: data.accepting,
                                    stateMessage: data.message, reachable: data.reachable === undefined ? null : data.reachable });
        const screen = makeScreen([record]);
        select(screen, 1);
        const item = card(screen, 0);
        const chip = findChild(item, "stateChip");
        compare(chip.visible, data.chip !== "");
        if (data.chip !== "") {
            compare(findChild(item, "stateText").text, data.chip);
            verify(Qt.colorEqual(chip.color, data.colour), String(chip.color));
        }
        // A long name stays whole on a wide card, with the chip right beside it.
        const name = findChild(item, "printerName");
        verify(!name.truncated, "the name is cut: " + name.width);
        if (chip.visible)
            verify(chip.x <= name.x + name.width + 20, "the chip is away from the name");
        const message = findChild(item, "stateMessage");
        compare(message.visible, typeof data.message === "string");
        if (typeof data.message === "string")
            compare(message.text, data.message);
        // The overview counts what can print: ready and printing.
        select(screen, 0);
        const ready = findChild(screen, "readyCount");
        compare(ready.visible, data.chip !== "");
        if (data.chip !== "")
            compare(ready.text, (data.chip === "Ready" || data.chip === "Printing" ? 1 : 0) + " of 1 ready to print");
    }

    // Two queues with one description: each card names its queue. A queue whose name is its
    // display name shows no queue line, unless it has a twin.
    function test_twinCardsShowTheirQueues() {
        const twins = [
            { name: "Twin Printer", cupsName: "Twin_A", isDefault: false, paperWidth: 210, paperHeight: 297,
              paperSizes: [{ name: "A4", width: 210, height: 297 }] },
            { name: "Twin Printer", cupsName: "Twin_B", isDefault: false, paperWidth: 210, paperHeight: 297 },
            { name: "Label_4x6", cupsName: "Label_4x6", isDefault: false, paperWidth: 28.58, paperHeight: 88.9,
              paperSizes: [{ name: "w81h252", width: 28.58, height: 88.9, label: "Address" }] },
            { name: "Label_4x6 twin", cupsName: "Label_4x6_twin", isDefault: false, paperWidth: 57.15, paperHeight: 101.6,
              paperSizes: [{ name: "w162h288", width: 57.15, height: 101.6, label: "2.25x4.00\"" }] },
            { name: "Same", cupsName: "Same", isDefault: false },
            { name: "Same", cupsName: "Same_2", isDefault: false }
        ];
        const screen = makeScreen(twins);
        select(screen, 1);
        const expected = ["Queue: Twin_A", "Queue: Twin_B", "", "Queue: Label_4x6_twin", "Queue: Same", "Queue: Same_2"];
        for (let i = 0; i < twins.length; ++i) {
            const queue = findChild(card(screen, i), "queueName");
            compare(queue.visible, expected[i] !== "", "card " + i);
            if (expected[i] !== "")
                compare(queue.text, expected[i]);
        }
        // The default paper by name when the driver names it.
        compare(findChild(card(screen, 0), "paperSize").text, "Paper: A4 (210 × 297 mm)");
        compare(findChild(card(screen, 1), "paperSize").text, "Paper: 210 × 297 mm");
        // By the driver's own words for it where it has them.
        compare(findChild(card(screen, 2), "paperSize").text, "Paper: Address 1 1/8 × 3 1/2 in (29 × 89 mm)");
        // A label that states its size is not told it again in inches.
        compare(findChild(card(screen, 3), "paperSize").text, "Paper: 2.25x4.00\" (57 × 102 mm)");
    }

    // "Test Page" prints one page on the card's queue, on its default paper, through the print
    // path of the API; the card says how that went.
    function test_testPage_data() {
        return [
            { tag: "sent", refusal: "", result: "Test page sent (job 77)" },
            { tag: "refused", refusal: "Printer 'Twin_B' not found", result: "Test page not printed: Printer 'Twin_B' not found" }
        ];
    }

    function test_testPage(data) {
        const twins = [
            { name: "Twin Printer", cupsName: "Twin_A", isDefault: true, paperWidth: 210, paperHeight: 297 },
            { name: "Twin Printer", cupsName: "Twin_B", isDefault: false, paperWidth: 101.6, paperHeight: 152.4 }
        ];
        const screen = makeScreen(twins);
        select(screen, 1);
        fakeChannel.setPrintRefusal(data.refusal);
        fakeChannel.clearCalls();
        const item = card(screen, 1);
        // The cards settle their heights after the first frame: click where the button ends up.
        waitForRendering(item);
        wait(50);
        mouseClick(findChild(item, "testPageButton"));
        tryVerify(() => fakeChannel.callCount("printPdf") === 1);
        const pdf = fakeChannel.lastPdf();
        compare(pdf.printerName, "Twin_B");
        compare(pdf.width, 101.6);
        compare(pdf.height, 152.4);
        compare(pdf.jobName, "Test page");
        verify(pdf.isPdf);
        tryCompare(findChild(item, "testPageResult"), "text", data.result);
        verify(findChild(item, "testPageButton").enabled);
        // The other twin's card is not the one that printed.
        compare(findChild(card(screen, 0), "testPageResult").visible, false);
        fakeChannel.setPrintRefusal("");
    }

    function test_hoverShowsSetAsDefault() {
        const screen = makeScreen(records);
        select(screen, 1);
        mouseMove(screen, 5, 5);
        const item = card(screen, 1);
        const button = findChild(item, "setDefaultButton");
        tryCompare(button, "opacity", 0);
        waitForRendering(item);
        wait(50);
        mouseMove(item, item.width / 3, item.height / 2);
        tryCompare(item, "isHovered", true);
        tryCompare(button, "opacity", 1);
        // A notification about something else leaves the card, and its hover, in place.
        AppProvider.setPort(AppProvider.port);
        AppProvider.setServerInfo(AppProvider.serverStatus, AppProvider.isServerRunning);
        wait(50);
        verify(card(screen, 1) === item);
        compare(button.opacity, 1);
        mouseMove(screen, 5, 5);
        tryCompare(item, "isHovered", false);
        tryCompare(button, "opacity", 0);
    }

    function test_keyboardReachesEveryControl() {
        const screen = makeScreen(records.slice(0, 2));
        mouseMove(screen, 5, 5);
        // Tab reaches the items and the header button; Space on an item selects its tab.
        findChild(screen, "navItem0").forceActiveFocus();
        keyClick(Qt.Key_Tab);
        compare(testCase.Window.activeFocusItem.objectName, "navItem1");
        keyClick(Qt.Key_Space);
        compare(screen.selectedIndex, 1);
        keyClick(Qt.Key_Tab);
        keyClick(Qt.Key_Tab);
        compare(testCase.Window.activeFocusItem.objectName, "refreshButton");
        // The cards are made by the list after the tab switch; tab only once they are there.
        tryVerify(() => card(screen, 0) !== null && card(screen, 0).visible);
        waitForRendering(screen);
        // Each card's "Test Page", then the hidden "Set as Default" button, which shows itself
        // while it has keyboard focus.
        keyClick(Qt.Key_Tab);
        compare(testCase.Window.activeFocusItem.objectName, "testPageButton");
        keyClick(Qt.Key_Tab);
        compare(testCase.Window.activeFocusItem.objectName, "testPageButton");
        keyClick(Qt.Key_Tab);
        const button = testCase.Window.activeFocusItem;
        compare(button.objectName, "setDefaultButton");
        tryCompare(button, "opacity", 1);
        fakeChannel.clearCalls();
        keyClick(Qt.Key_Space);
        tryVerify(() => fakeChannel.callCount("setDefaultPrinter") === 1);
        compare(fakeChannel.lastDefaultPrinter(), "Label 4x6");
    }

    function test_setAsDefault_data() {
        return [
            { tag: "accepted", accepted: true },
            { tag: "refused", accepted: false }
        ];
    }

    function test_setAsDefault(data) {
        const screen = makeScreen(records);
        select(screen, 1);
        fakeChannel.setDefaultAccepted(data.accepted);
        // The native side moves the default flag when it accepts.
        const after = records.map(r => Object.assign({}, r, { isDefault: r.name === "Label 4x6" }));
        fakeChannel.setPrinters(after);
        fakeChannel.clearCalls();

        const item = card(screen, 1);
        waitForRendering(item);
        wait(50);
        mouseMove(item, item.width / 3, item.height / 2);
        const button = findChild(item, "setDefaultButton");
        tryCompare(button, "opacity", 1);
        mouseClick(button);
        tryVerify(() => fakeChannel.callCount("setDefaultPrinter") === 1);
        compare(fakeChannel.lastDefaultPrinter(), "Label 4x6");
        if (data.accepted) {
            tryVerify(() => fakeChannel.callCount("printerlist") === 1);
            tryCompare(findChild(screen, "printerListTab"), "view", "list");
            tryVerify(() => card(screen, 1).isDefault);
            verify(findChild(card(screen, 1), "defaultBadge").visible);
            verify(!card(screen, 0).isDefault);
        } else {
            wait(100);
            compare(fakeChannel.callCount("printerlist"), 0);
            verify(card(screen, 0).isDefault);
            verify(!card(screen, 1).isDefault);
        }
    }

    function test_namelessCardSendsNothing() {
        const screen = makeScreen(records);
        select(screen, 1);
        fakeChannel.clearCalls();
        const item = card(screen, 2);
        waitForRendering(item);
        wait(50);
        mouseMove(item, item.width / 3, item.height / 2);
        const button = findChild(item, "setDefaultButton");
        tryCompare(button, "opacity", 1);
        mouseClick(button);
        wait(100);
        compare(fakeChannel.callCount("setDefaultPrinter"), 0);
        compare(fakeChannel.callCount("printerlist"), 0);
    }

    // Every text and icon found under `item`, shown or not.
    function texts(item, found) {
        found = found || [];
        if (item.font !== undefined && item.text !== undefined && item.font.pixelSize !== undefined)
            found.push(item);
        const children = item.children || [];
        for (let i = 0; i < children.length; ++i)
            texts(children[i], found);
        return found;
    }

    function test_scaling() {
        fakeChannel.setPrinters(records);
        const app = createTemporaryObject(appComponent, testCase, { width: 720, height: 600 });
        compare(app.title, "Vornik SaaS");
        const sidebar = findChild(app, "sidebar");
        const header = findChild(app, "header");
        compare(Design.w, 0.5);
        compare(Design.h, 700 / 900);
        compare(sidebar.width, 130);
        fuzzyCompare(header.height, 80 * 700 / 900, 0.001);
        compare(findChild(app, "sidebarDivider").width, 1);
        // Shrunk, but less than the widths, and still above the smaller texts.
        const title = findChild(app, "headerTitle");
        verify(title.font.pixelSize >= 16 && title.font.pixelSize <= 17, title.font.pixelSize);
        // No text below 11 pixels, in any tab.
        const small = texts(app).filter(t => t.text !== "" && t.font.pixelSize < 11);
        compare(small.map(t => t.text + ": " + t.font.pixelSize), []);
        verify(texts(app).length > 30, texts(app).length);

        app.width = 1440;
        app.height = 900;
        compare(sidebar.width, 260);
        compare(header.height, 80);
        compare(title.font.pixelSize, 22);
        compare(title.font.family, "Inter");
    }
}
