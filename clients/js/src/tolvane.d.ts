// Type declarations of the Tolvane browser client.

export type TolvaneErrorReason =
    | 'http' // the agent answered with an error status (401, 404, 409, 503, ...)
    | 'print' // the agent answered 200 with "status": "error" (the print system refused)
    | 'origin-refused' // the agent runs, but the browser kept its answer from the page (CORS)
    | 'agent-unreachable' // nothing answered: the agent does not run or listens elsewhere
    | 'local-network-access-denied' // the browser's Local Network Access permission was denied
    | 'timeout' // no answer within the time limit
    | 'protocol'; // an answer that is not what the agent sends

export class TolvaneError extends Error {
    constructor(
        message: string,
        options?: { status?: number; agentMessage?: string | null; reason?: TolvaneErrorReason; cause?: unknown },
    );
    readonly name: 'TolvaneError';
    /** The HTTP status; 0 when no answer could be read. */
    readonly status: number;
    /** The agent's own "message", or null. */
    readonly agentMessage: string | null;
    readonly reason: TolvaneErrorReason;
}

export interface ClientOptions {
    /** The API key the hosted service issued; sent as "x-api-key". */
    apiKey: string;
    /** The agent; "http://127.0.0.1:4545" by default. */
    baseUrl?: string;
    /** Time limit of each call in milliseconds (30 000 by default; 0: none). */
    timeoutMs?: number;
    /** Passed to fetch for Chrome's Local Network Access ("local" or "loopback"). */
    targetAddressSpace?: string;
    /** A fetch of your own. */
    fetch?: typeof fetch;
}

export interface CallOptions {
    /** Overrides the client's time limit for this call. */
    timeoutMs?: number;
    /** Aborts the call (the abort reason is thrown). */
    signal?: AbortSignal;
}

export interface PaperSize {
    name: string;
    /**
     * Millimetres; standard dimensions for a standard size (A4: 210 x 297), else the driver's
     * rounded to 0.01 mm; 0 and 0 for a name that is not recognised.
     */
    width: number;
    height: number;
    /** The driver's own text for the size ("Address"); its name when it has none. */
    label?: string;
}

/** The sizes a printer takes beyond its named ones (a label roll), in millimetres. */
export interface CustomSizes {
    minWidth: number;
    maxWidth: number;
    minHeight: number;
    maxHeight: number;
}

export interface Printer {
    name: string;
    isDefault: boolean;
    cupsName: string;
    type?: string;
    paperWidth?: number;
    paperHeight?: number;
    paperSizes?: PaperSize[];
    /** The driver's custom-size range, or null when it takes none. */
    customSizes?: CustomSizes | null;
    [key: string]: unknown;
}

export type JobState = 'pending' | 'held' | 'processing' | 'stopped' | 'canceled' | 'aborted' | 'completed' | 'unknown';

export interface Job {
    id: number;
    name: string;
    printer: string;
    cupsName: string;
    state: JobState;
    reasons: string[];
    createdAt: string | null;
    completedAt: string | null;
    /** The print system's words for the job; for state "unknown", why (the scheduler lost it). */
    message?: string | null;
    /** A batch's documents; null for a single print. */
    documents?: number | null;
    /** The pages the agent laid out, copies counted; null for raw data and plain text. */
    pages?: number | null;
    /** The pages the print system counts as printed. */
    pagesCompleted?: number;
    [key: string]: unknown;
}

export interface JobsOptions extends CallOptions {
    /** 1 to 200; 50 when left out. */
    limit?: number;
    /** Only jobs older than the job with this id: the last id of the previous page. */
    before?: number;
    state?: JobState;
}

export interface PrintAnswer {
    status: 'success';
    jobName: string;
    /** The CUPS job id: follow it with job(), events() or cancel(). */
    jobId: number;
    [key: string]: unknown;
}

/** Base64 text, or the bytes themselves. */
export type DocumentData = string | Blob | ArrayBuffer | ArrayBufferView;

export interface PrintImageOptions extends CallOptions {
    image: DocumentData;
    /** Display name or CUPS queue name; "" or absent: the default printer. */
    printer?: string;
    /** Millimetres; 101.6 x 152.4 (4 x 6 inches) by default. */
    width?: number;
    height?: number;
    copies?: number;
    jobName?: string;
}

export interface PrintUrlOptions extends CallOptions {
    url: string;
    printer?: string;
    width?: number;
    height?: number;
    copies?: number;
}

export interface PrintPdfOptions extends CallOptions {
    pdf: DocumentData;
    printer?: string;
    /** Both or neither; without them the queue's default paper (see the README). */
    width?: number;
    height?: number;
    /** Pages such as "1-3,5". */
    pages?: string;
    copies?: number;
    jobName?: string;
}

export interface PrintBytesOptions extends CallOptions {
    data?: DocumentData;
    /** Printer-language text (ZPL, EPL), sent as its UTF-8 bytes. */
    text?: string;
    printer?: string;
    copies?: number;
    jobName?: string;
    /**
     * What the data is: 'zpl', 'epl', 'escpos' or a MIME type. A driverless printer takes the
     * data only in a format it names (refused otherwise); other queues take it untouched.
     */
    format?: string;
}

export interface PrintTextOptions extends CallOptions {
    /** Plain text, sent as UTF-8 and laid out by the print system. */
    text: string;
    printer?: string;
    /** Both or neither; without them the queue's default paper. */
    width?: number;
    height?: number;
    copies?: number;
    jobName?: string;
}

export type BatchDocument =
    | { kind: 'image'; image: DocumentData; width?: number; height?: number; copies?: number }
    | { kind: 'pdf'; pdf: DocumentData; pages?: string; width?: number; height?: number; copies?: number }
    | { kind: 'bytes'; data: DocumentData; format?: string; copies?: number }
    | { kind: 'text'; text: string; copies?: number };

export interface PrintBatchOptions extends CallOptions {
    /** At most 500, printed as one job in this order. */
    documents: BatchDocument[];
    printer?: string;
    /** The paper of documents that name none; both or neither. */
    width?: number;
    height?: number;
    copies?: number;
    jobName?: string;
}

export interface BatchAnswer extends PrintAnswer {
    documents: number;
    /** Pages the agent laid out (images, PDF pages), copies counted. */
    pages: number;
}

export interface JobEventData {
    jobId: number;
    name: string;
    printer: string;
    cupsName: string;
    state: JobState;
    reasons: string[];
    /** The scheduler's own words, e.g. "Job completed." */
    message: string | null;
    /** The pages the scheduler counts as printed so far. */
    pagesCompleted: number;
}

export interface PrinterEventData {
    cupsName: string;
    state: 'idle' | 'processing' | 'stopped';
    reasons: string[];
    accepting: boolean;
    message: string | null;
}

export interface ResubscribedEventData {
    /** "scheduler-restarted", "scheduler-unreachable" or "subscription-lapsed". */
    reason: string;
    message: string;
}

export interface DisconnectedEventData {
    /** "closed" (the stream ended: the agent stopped or restarted), "quiet" (nothing came for idleTimeoutMs). */
    reason: 'closed' | 'quiet';
    message: string;
}

export type AgentEvent =
    | { type: 'job'; id: string; data: JobEventData }
    | { type: 'disconnected'; id: string | null; data: DisconnectedEventData }
    | { type: 'reconnected'; id: string | null; data: Record<string, never> }
    | { type: 'printer' | 'printer-added' | 'printer-removed'; id: string; data: PrinterEventData }
    | { type: 'resubscribed'; id: string; data: ResubscribedEventData }
    | { type: 'missed'; id: string; data: { message: string } };

export interface EventsOptions {
    /** Stops the loop. */
    signal?: AbortSignal;
    /** Resume after this event id (sent as Last-Event-ID). */
    lastEventId?: string;
    /** Reconnect when nothing (not even the keep-alive) came for this long; 45 000 ms by default. */
    idleTimeoutMs?: number;
    /** Hears "connected" (the first time), "disconnected" (with the event's data) and "reconnected". */
    onConnection?: (state: 'connected' | 'disconnected' | 'reconnected', detail: DisconnectedEventData | Record<string, never>) => void;
}

export class TolvaneClient {
    constructor(options: ClientOptions);
    readonly apiKey: string;
    readonly baseUrl: string;
    readonly timeoutMs: number;

    printers(options?: CallOptions): Promise<Printer[]>;
    paperSizes(printer: string, options?: CallOptions): Promise<PaperSize[]>;
    printImage(options: PrintImageOptions): Promise<PrintAnswer>;
    printUrl(options: PrintUrlOptions): Promise<PrintAnswer>;
    printPdf(options: PrintPdfOptions): Promise<PrintAnswer>;
    printBytes(options: PrintBytesOptions): Promise<PrintAnswer>;
    printText(options: PrintTextOptions): Promise<PrintAnswer>;
    printBatch(options: PrintBatchOptions): Promise<BatchAnswer>;
    job(id: number, options?: CallOptions): Promise<Job>;
    jobs(options?: JobsOptions): Promise<Job[]>;
    cancel(id: number, options?: CallOptions): Promise<Job>;
    events(options?: EventsOptions): AsyncGenerator<AgentEvent, void, undefined>;
}

export default TolvaneClient;
