import QtQuick
import QtTest
import Tolvane.App

// The overview's recent jobs card against the fake printing channel: what it shows, and when it
// asks the print service (only while on screen).
TestCase {
    id: testCase
    name: "RecentJobs"
    width: 1440
    height: 900
    visible: true
    when: windowShown

    function job(id, name, state) {
        return { id: id, name: name, printer: "Label Printer 4x6", cupsName: "Label_4x6", state: state,
                 reasons: [], createdAt: "2026-12-16T09:0" + (id % 10) + ":00Z", completedAt: null };
    }

    Component {
        id: screenComponent
        DashboardScreen {
            width: 1440
            height: 900
        }
    }

    function makeCard(jobs) {
        fakeChannel.setRecentJobs(jobs);
        fakeChannel.clearCalls();
        const screen = createTemporaryObject(screenComponent, testCase);
        const card = findChild(screen, "recentJobsCard");
        tryVerify(() => fakeChannel.callCount("recentJobs") >= 1, 5000, "the first read on show");
        return { screen: screen, card: card };
    }

    function rows(card) {
        const list = findChild(card, "recentJobsList");
        const found = [];
        for (let i = 0; i < list.children.length; ++i) {
            if (list.children[i].job !== undefined)
                found.push(list.children[i]);
        }
        return found;
    }

    function test_showsJobsInTheOrderGiven() {
        const made = makeCard([job(12, "Shipping label", "processing"), job(11, "Receipt", "completed"),
                               job(10, "Old", "aborted")]);
        tryVerify(() => rows(made.card).length === 3 && findChild(rows(made.card)[0], "jobName").text === "Shipping label");
        const shown = rows(made.card).map(row => findChild(row, "jobName").text);
        compare(shown, ["Shipping label", "Receipt", "Old"]);
        compare(findChild(rows(made.card)[0], "jobPrinter").text, "Label Printer 4x6");
        compare(findChild(rows(made.card)[1], "jobState").text, "Completed");
        verify(findChild(rows(made.card)[0], "jobTime").text !== "");
        verify(!findChild(made.card, "recentJobsEmpty").visible);
    }

    // A batch is one row with its documents and pages; a single print shows neither.
    function test_batchIsOneRowWithItsPages_data() {
        return [
            { tag: "batch", documents: 50, pages: 52, shown: "50 documents · 52 pages" },
            { tag: "one document", documents: 1, pages: 1, shown: "1 document · 1 page" },
            { tag: "raw batch", documents: 3, pages: null, shown: "3 documents" },
            { tag: "single print", documents: null, pages: 2, shown: "" }
        ];
    }

    function test_batchIsOneRowWithItsPages(data) {
        const batch = job(7, "Job " + data.tag, "completed");
        batch.documents = data.documents;
        batch.pages = data.pages;
        const made = makeCard([batch]);
        tryVerify(() => rows(made.card).length === 1 && findChild(rows(made.card)[0], "jobName").text === "Job " + data.tag);
        const label = findChild(rows(made.card)[0], "jobBatch");
        compare(label.text, data.shown);
        compare(label.visible, data.shown !== "");
    }

    function test_emptyList() {
        const made = makeCard([]);
        tryVerify(() => rows(made.card).length === 0);
        tryVerify(() => findChild(made.card, "recentJobsEmpty").visible);
    }

    function test_chipColourByState_data() {
        return [
            { tag: "pending", background: "#FEF3C7" },
            { tag: "held", background: "#E0E7FF" },
            { tag: "processing", background: "#E0F2FE" },
            { tag: "stopped", background: "#FFEDD5" },
            { tag: "canceled", background: "#F1F5F9" },
            { tag: "aborted", background: "#FEE2E2" },
            { tag: "completed", background: "#DCFCE7" },
            { tag: "unknown", background: "#F1F5F9" }
        ];
    }

    function test_chipColourByState(data) {
        const made = makeCard([job(1, "Job " + data.tag, data.tag)]);
        // The card may still show the previous list until the first read answers.
        tryVerify(() => rows(made.card).length === 1 && findChild(rows(made.card)[0], "jobName").text === "Job " + data.tag);
        verify(Qt.colorEqual(findChild(rows(made.card)[0], "jobStateChip").color, data.background),
               String(findChild(rows(made.card)[0], "jobStateChip").color));
    }

    // Cancel is offered while a job has not finished, and goes to the print service's cancel with
    // the job's id; a refused cancel says why on the row.
    function test_cancelOnlyUnfinished_data() {
        return [
            { tag: "pending", cancel: true },
            { tag: "held", cancel: true },
            { tag: "processing", cancel: true },
            { tag: "stopped", cancel: true },
            { tag: "canceled", cancel: false },
            { tag: "aborted", cancel: false },
            { tag: "completed", cancel: false },
            { tag: "unknown", cancel: false }
        ];
    }

    function test_cancelOnlyUnfinished(data) {
        fakeChannel.setCancelError("");
        const made = makeCard([job(41, "Job " + data.tag, data.tag)], 60000);
        tryVerify(() => rows(made.card).length === 1 && findChild(rows(made.card)[0], "jobName").text === "Job " + data.tag);
        const row = rows(made.card)[0];
        const button = findChild(row, "cancelButton");
        compare(button.visible, data.cancel);
        if (!data.cancel)
            return;
        mouseClick(button);
        tryVerify(() => fakeChannel.callCount("cancelJob") === 1);
        compare(fakeChannel.lastCancelledJob(), 41);
        // Done: the list is read again.
        tryVerify(() => fakeChannel.callCount("recentJobs") >= 2);

        fakeChannel.setCancelError("JOB_FINISHED");
        mouseClick(button);
        tryVerify(() => fakeChannel.callCount("cancelJob") === 2);
        tryCompare(findChild(row, "jobMessage"), "text", "Not cancelled: The job has already finished");
        verify(findChild(row, "jobMessage").visible);
        fakeChannel.setCancelError("");
    }

    // The print system's message shows for a job that did not end well, not for one that did.
    function test_messageOfAFailedJob_data() {
        return [
            { tag: "aborted", state: "aborted", reasons: [], shown: true },
            { tag: "canceled by the printer", state: "canceled", reasons: [], shown: true },
            { tag: "completed with errors", state: "completed", reasons: ["job-completed-with-errors"], shown: true },
            { tag: "completed", state: "completed", reasons: [], shown: false },
            { tag: "processing", state: "processing", reasons: [], shown: false }
        ];
    }

    function test_messageOfAFailedJob(data) {
        const failed = Object.assign(job(5, "Job " + data.tag, data.state),
                                     { reasons: data.reasons, message: "Unable to add document to print job." });
        const made = makeCard([failed], 60000);
        tryVerify(() => rows(made.card).length === 1 && findChild(rows(made.card)[0], "jobName").text === "Job " + data.tag);
        const message = findChild(rows(made.card)[0], "jobMessage");
        compare(message.visible, data.shown);
        if (data.shown)
            compare(message.text, "Unable to add document to print job.");
    }

    // The reads so far, once they have stopped coming: coming on screen may read more than once
    // (the window is exposed in steps, later on a loaded machine), none of them from a clock.
    function settledReads() {
        for (let i = 0; i < 10; ++i) {
            const before = fakeChannel.callCount("recentJobs");
            wait(500);
            if (fakeChannel.callCount("recentJobs") === before)
                return before;
        }
        fail("the reads never stopped");
    }

    function test_followsNewJobsWhileShown() {
        const made = makeCard([job(1, "First", "pending")]);
        tryVerify(() => rows(made.card).length === 1 && findChild(rows(made.card)[0], "jobName").text === "First");
        const before = settledReads();
        fakeChannel.setRecentJobs([job(2, "Second", "pending"), job(1, "First", "completed")]);
        fakeChannel.announceJob();
        tryVerify(() => rows(made.card).length === 2);
        compare(fakeChannel.callCount("recentJobs"), before + 1);
        compare(findChild(rows(made.card)[0], "jobName").text, "Second");
        compare(findChild(rows(made.card)[1], "jobState").text, "Completed");
    }

    function test_readsOnShowAndOnJobChangesOnlyOnScreen() {
        const made = makeCard([job(1, "First", "pending")]);
        const navItem = index => findChild(made.screen, "navItem" + index);
        // No clock: with nothing happening it asks nothing more.
        const shown = settledReads();
        wait(400);
        compare(fakeChannel.callCount("recentJobs"), shown);

        // Another tab: a job that changes makes it ask nothing.
        mouseClick(navItem(1));
        wait(50);
        const hidden = fakeChannel.callCount("recentJobs");
        fakeChannel.announceJob();
        wait(400);
        compare(fakeChannel.callCount("recentJobs"), hidden);

        // Back on the overview it asks once, then only when a job changes.
        mouseClick(navItem(0));
        tryVerify(() => fakeChannel.callCount("recentJobs") === hidden + 1, 1000);
        wait(400);
        compare(fakeChannel.callCount("recentJobs"), hidden + 1);
        fakeChannel.announceJob();
        tryVerify(() => fakeChannel.callCount("recentJobs") === hidden + 2, 1000);
    }

    function test_hiddenWindowAsksNothing() {
        const made = makeCard([]);
        const window = made.card.Window.window;
        window.visible = false;
        wait(50);
        const hidden = fakeChannel.callCount("recentJobs");
        wait(400);
        compare(fakeChannel.callCount("recentJobs"), hidden);
        window.visible = true;
        tryVerify(() => fakeChannel.callCount("recentJobs") > hidden, 2000);
    }
}
