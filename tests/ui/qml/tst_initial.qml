import QtQuick
import QtTest
import Tolvane.App

// A fresh dashboard, before the server has reported: its own engine, so its own fresh state.
TestCase {
    id: testCase
    name: "InitialState"
    width: 1440
    height: 900
    visible: true
    when: windowShown

    Component {
        id: screenComponent
        DashboardScreen {
            width: 1440
            height: 900
        }
    }

    function test_beforeServerReports() {
        fakeChannel.hold();
        const screen = createTemporaryObject(screenComponent, testCase);
        const printersTab = findChild(screen, "printerListTab");
        // Before the first load starts the printers tab shows its placeholder.
        compare(printersTab.view, "empty");
        compare(findChild(screen, "headerTitle").text, "Dashboard Overview");
        compare(findChild(screen, "statusHeading").text, "Server Offline");
        compare(findChild(screen, "statusText").text, "Initializing...");
        compare(findChild(screen, "printerCount").text, "0");
        const retry = findChild(screen, "retryButton");
        verify(retry.visible);
        // The first start is still under way: a retry now would race it.
        verify(!retry.enabled);
        compare(findChild(screen, "portField").text, "4545");

        // Exactly one load, started by the screen itself after its first frame.
        tryVerify(() => fakeChannel.callCount("printerlist") === 1, 5000);
        compare(printersTab.view, "loading");
        fakeChannel.release();
        tryCompare(printersTab, "view", "empty");
        wait(100);
        compare(fakeChannel.callCount("printerlist"), 1);

        AppProvider.setServerInfo("Vornik SaaS Engine running on port 4545", true);
        compare(findChild(screen, "statusHeading").text, "Server is Active & Listening");
        compare(findChild(screen, "statusText").text, "Vornik SaaS Engine running on port 4545");
        verify(!retry.visible);
    }
}
