// Browser client for the Tolvane print agent. An ES module with no dependencies: it uses fetch,
// AbortController and streams, as every current browser has them.

const DEFAULT_BASE_URL = 'http://127.0.0.1:4545';
const DEFAULT_TIMEOUT_MS = 30000;
// The agent writes a comment line every 15 s; three missed ones mean the stream is dead even if
// the socket has not noticed.
const DEFAULT_IDLE_TIMEOUT_MS = 45000;
const PROBE_TIMEOUT_MS = 3000;
// Until the agent says otherwise with "retry:"; a lost agent is tried again at least every 5 s,
// so a page is back within seconds of the agent's restart.
const DEFAULT_RETRY_MS = 1000;
const MAX_RETRY_MS = 5000;

/**
 * The one error this client throws. `status` is the HTTP status (0 when no answer could be
 * read), `agentMessage` the agent's own "message" (null when there was none), `reason` one of
 * "http", "print", "origin-refused", "agent-unreachable", "local-network-access-denied",
 * "timeout", "protocol".
 */
export class TolvaneError extends Error {
    constructor(message, { status = 0, agentMessage = null, reason = 'http', cause } = {}) {
        super(message, cause === undefined ? undefined : { cause });
        this.name = 'TolvaneError';
        this.status = status;
        this.agentMessage = agentMessage;
        this.reason = reason;
    }
}

// An abort signal that fires after `ms` or when `outer` fires, whichever comes first.
function deadline(ms, outer) {
    const controller = new AbortController();
    let timedOut = false;
    const timer = ms > 0 ? setTimeout(() => {
        timedOut = true;
        controller.abort(new DOMException(`No answer within ${ms} ms`, 'TimeoutError'));
    }, ms) : null;
    const onAbort = () => controller.abort(outer.reason);
    if (outer) {
        if (outer.aborted) {
            controller.abort(outer.reason);
        } else {
            outer.addEventListener('abort', onAbort, { once: true });
        }
    }
    return {
        signal: controller.signal,
        abort: (reason) => controller.abort(reason),
        timedOut: () => timedOut,
        stopTimer() {
            if (timer !== null) {
                clearTimeout(timer);
            }
        },
        done() {
            if (timer !== null) {
                clearTimeout(timer);
            }
            outer?.removeEventListener('abort', onAbort);
        },
    };
}

function sleep(ms, signal) {
    return new Promise((resolve, reject) => {
        if (signal?.aborted) {
            reject(signal.reason);
            return;
        }
        const timer = setTimeout(() => {
            signal?.removeEventListener('abort', onAbort);
            resolve();
        }, ms);
        const onAbort = () => {
            clearTimeout(timer);
            reject(signal.reason);
        };
        signal?.addEventListener('abort', onAbort, { once: true });
    });
}

function bytesToBase64(bytes) {
    let binary = '';
    const chunk = 0x8000; // String.fromCharCode takes its arguments on the stack
    for (let i = 0; i < bytes.length; i += chunk) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(binary);
}

/** Base64 text for a document given as Base64 text, Blob, ArrayBuffer or typed array. */
async function toBase64(value, what) {
    if (typeof value === 'string') {
        return value;
    }
    if (typeof Blob !== 'undefined' && value instanceof Blob) {
        return bytesToBase64(new Uint8Array(await value.arrayBuffer()));
    }
    if (value instanceof ArrayBuffer) {
        return bytesToBase64(new Uint8Array(value));
    }
    if (ArrayBuffer.isView(value)) {
        return bytesToBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    }
    throw new TypeError(`${what} must be Base64 text, a Blob, an ArrayBuffer or a typed array`);
}

// Leaves out what the caller did not give, so the agent's defaults apply.
function defined(entries) {
    return Object.fromEntries(Object.entries(entries).filter(([, value]) => value !== undefined && value !== null));
}

export class TolvaneClient {
    /**
     * @param {object} options
     * @param {string} options.apiKey the key the hosted service issued (sent as "x-api-key")
     * @param {string} [options.baseUrl] the agent, "http://127.0.0.1:4545" by default
     * @param {number} [options.timeoutMs] time limit of each call, 30 s by default (0: none)
     * @param {string} [options.targetAddressSpace] passed to fetch (Chrome's Local Network Access)
     * @param {typeof fetch} [options.fetch] a fetch of your own (tests, wrappers)
     */
    constructor({ apiKey, baseUrl = DEFAULT_BASE_URL, timeoutMs = DEFAULT_TIMEOUT_MS, targetAddressSpace, fetch: fetchImpl } = {}) {
        if (!apiKey) {
            throw new TypeError('TolvaneClient needs an apiKey');
        }
        this.apiKey = apiKey;
        this.baseUrl = baseUrl.replace(/\/+$/, '');
        this.timeoutMs = timeoutMs;
        this.targetAddressSpace = targetAddressSpace;
        this._fetch = fetchImpl ?? globalThis.fetch.bind(globalThis);
    }

    /** The installed printers: [{name, isDefault, cupsName, type, paperWidth, paperHeight, paperSizes}]. */
    async printers(options = {}) {
        return (await this._call('GET', '/v1/printers', options)).printers;
    }

    /** One printer's paper sizes: [{name, width, height}] in millimetres. */
    async paperSizes(printer, options = {}) {
        return (await this._call('GET', '/v1/printers/paper-sizes', { ...options, query: { printer } })).paperSizes;
    }

    /** Prints an image (PNG, JPEG, ...) on width x height mm (4 x 6 inches unless given). */
    async printImage({ image, printer = '', width, height, copies, jobName, ...options }) {
        const body = defined({ image: await toBase64(image, 'image'), printer, width, height, copies, jobName });
        return this._call('POST', '/v1/print/raw', { ...options, body });
    }

    /** Has the agent download an image (or a PDF) from `url` and print it. */
    async printUrl({ url, printer = '', width, height, copies, ...options }) {
        return this._call('GET', '/v1/print/url', { ...options, query: defined({ url, printer, width, height, copies }) });
    }

    /** Prints a PDF; width and height (both or neither) fit its pages on that paper; pages like "1-3,5". */
    async printPdf({ pdf, printer = '', width, height, pages, copies, jobName, ...options }) {
        const body = defined({ pdf: await toBase64(pdf, 'pdf'), printer, width, height, pages, copies, jobName });
        return this._call('POST', '/v1/print/pdf', { ...options, body });
    }

    /**
     * Sends printer-language data (ZPL, EPL, ESC/POS) to the queue unchanged: `data` as Base64
     * text or bytes, or `text` (sent as its UTF-8 bytes).
     */
    async printBytes({ data, text, printer = '', copies, jobName, format, ...options }) {
        const bytes = text !== undefined ? new TextEncoder().encode(text) : data;
        const body = defined({ data: await toBase64(bytes, 'data'), printer, copies, jobName, format });
        return this._call('POST', '/v1/print/bytes', { ...options, body });
    }

    /**
     * Prints plain text (any Unicode), laid out by the print system on width x height mm (both or
     * neither: the queue's default paper).
     */
    async printText({ text, printer = '', width, height, copies, jobName, ...options }) {
        if (typeof text !== 'string') {
            throw new TypeError('text must be a string');
        }
        const body = defined({ text, printer, width, height, copies, jobName });
        return this._call('POST', '/v1/print/text', { ...options, body });
    }

    /**
     * Prints many documents as one job, in order: each {kind: 'image' | 'pdf' | 'bytes' | 'text',
     * image | pdf | data (Base64 text, a Blob, an ArrayBuffer or a typed array) | text, width,
     * height, copies, pages (PDF), format (bytes)}. Nothing prints when one is refused; the answer
     * has the job, `documents` and `pages`.
     */
    async printBatch({ documents, printer = '', width, height, copies, jobName, ...options }) {
        if (!Array.isArray(documents)) {
            throw new TypeError('documents must be an array');
        }
        const list = [];
        for (const { kind, image, pdf, data, text, width: w, height: h, copies: c, pages, format } of documents) {
            list.push(defined({
                kind,
                image: image !== undefined && image !== null ? await toBase64(image, 'image') : undefined,
                pdf: pdf !== undefined && pdf !== null ? await toBase64(pdf, 'pdf') : undefined,
                data: data !== undefined && data !== null ? await toBase64(data, 'data') : undefined,
                text, width: w, height: h, copies: c, pages, format,
            }));
        }
        const body = defined({ documents: list, printer, width, height, copies, jobName });
        return this._call('POST', '/v1/print/batch', { ...options, body });
    }

    /** One of this agent's jobs: {id, name, printer, cupsName, state, reasons, createdAt, completedAt}. */
    async job(id, options = {}) {
        return (await this._call('GET', `/v1/jobs/${encodeURIComponent(id)}`, options)).job;
    }

    /**
     * This agent's jobs, newest first, kept across restarts: up to `limit` (1 to 200, default 50),
     * those older than the job id `before` (the last id of the previous page), only those in
     * `state` when given.
     */
    async jobs({ limit, before, state, ...options } = {}) {
        const query = defined({ limit, before, state });
        return (await this._call('GET', '/v1/jobs', { ...options, query })).jobs;
    }

    /** Cancels a job that has not finished; its map with the new state. */
    async cancel(id, options = {}) {
        return (await this._call('DELETE', `/v1/jobs/${encodeURIComponent(id)}`, options)).job;
    }

    /**
     * The agent's events as an async iterator of {type, id, data}: "job" (a job of this agent
     * changed state), "printer", "printer-added", "printer-removed", "resubscribed", "missed".
     * Reconnects on its own (with Last-Event-ID, so nothing in the agent's buffer is lost) until
     * `signal` aborts or the loop is left, after the agent's "retry:" time and then doubling, at
     * most 5 s apart. A lost connection is told to the page as the event "disconnected"
     * ({reason, message}), and its return as "reconnected" ({}); `onConnection(state, detail)`
     * hears "connected", "disconnected" and "reconnected" too. Throws TolvaneError when the first
     * connection fails, and whenever the agent refuses the stream (a refused key or origin,
     * 401, 403) rather than being away or busy.
     */
    async *events({ signal, lastEventId, idleTimeoutMs = DEFAULT_IDLE_TIMEOUT_MS, onConnection } = {}) {
        let last = lastEventId ?? null;
        let serverRetryMs = DEFAULT_RETRY_MS;
        let retryMs = serverRetryMs;
        let connectedOnce = false;
        let lost = null; // why the stream is down, while it is
        const tell = (state, detail) => {
            try {
                onConnection?.(state, detail);
            } catch {
                // the page's callback is its own affair
            }
        };
        const wait = async () => {
            await sleep(retryMs, signal).catch(() => {});
            retryMs = Math.min(retryMs * 2, Math.max(MAX_RETRY_MS, serverRetryMs));
        };
        while (!signal?.aborted) {
            const limit = deadline(this.timeoutMs, signal);
            let response;
            try {
                const headers = { 'x-api-key': this.apiKey, Accept: 'text/event-stream' };
                if (last !== null) {
                    headers['Last-Event-ID'] = last;
                }
                response = await this._fetch(`${this.baseUrl}/v1/events`, {
                    headers, signal: limit.signal, cache: 'no-store', ...this._fetchExtras(),
                });
            } catch (error) {
                limit.done();
                if (signal?.aborted) {
                    return;
                }
                const explained = await this._explain(error, limit.timedOut(), this.timeoutMs);
                // An agent that answers but whose answer the browser withholds refuses this page:
                // waiting will not change that.
                if (!connectedOnce || explained.reason === 'origin-refused' || explained.reason === 'local-network-access-denied') {
                    throw explained;
                }
                await wait();
                continue;
            }
            if (!response.ok) {
                limit.done();
                const error = await this._httpError(response);
                // Once streaming worked, a busy or briefly unconfirmed agent is waited out; a
                // refused key or origin is not.
                if (!connectedOnce || response.status !== 503) {
                    throw error;
                }
                if (lost === null) {
                    lost = { reason: 'unavailable', message: error.message };
                }
                await wait();
                continue;
            }
            const first = !connectedOnce;
            connectedOnce = true;
            retryMs = serverRetryMs;
            if (first) {
                tell('connected', {});
            } else if (lost !== null) {
                lost = null;
                tell('reconnected', {});
                yield { type: 'reconnected', id: last, data: {} };
            }
            // The head arrived: from here the limit is the time between two pieces of the stream.
            limit.stopTimer();
            let quiet = false;
            const goQuiet = () => {
                quiet = true;
                limit.abort(new DOMException('The event stream went quiet', 'TimeoutError'));
            };
            let idle = setTimeout(goQuiet, idleTimeoutMs);
            const reader = response.body.getReader();
            const decoder = new TextDecoder();
            let buffer = '';
            let type = 'message';
            let data = [];
            let id = null;
            try {
                while (true) {
                    const { value, done } = await reader.read();
                    if (done) {
                        break;
                    }
                    clearTimeout(idle);
                    idle = setTimeout(goQuiet, idleTimeoutMs);
                    buffer += decoder.decode(value, { stream: true });
                    let end;
                    while ((end = buffer.search(/\r\n|\r|\n/)) >= 0) {
                        const line = buffer.slice(0, end);
                        buffer = buffer.slice(end + (buffer.startsWith('\r\n', end) ? 2 : 1));
                        if (line === '') {
                            if (id !== null) {
                                last = id;
                            }
                            if (data.length > 0) {
                                const text = data.join('\n');
                                let parsed = text;
                                try {
                                    parsed = JSON.parse(text);
                                } catch {
                                    // not JSON: handed on as text
                                }
                                yield { type, id: last, data: parsed };
                            }
                            type = 'message';
                            data = [];
                            id = null;
                            continue;
                        }
                        if (line.startsWith(':')) {
                            continue; // the agent's keep-alive comment
                        }
                        const colon = line.indexOf(':');
                        const field = colon < 0 ? line : line.slice(0, colon);
                        let text = colon < 0 ? '' : line.slice(colon + 1);
                        if (text.startsWith(' ')) {
                            text = text.slice(1);
                        }
                        if (field === 'event') {
                            type = text;
                        } else if (field === 'data') {
                            data.push(text);
                        } else if (field === 'id') {
                            id = text;
                        } else if (field === 'retry' && /^\d+$/.test(text)) {
                            serverRetryMs = Number(text);
                            retryMs = serverRetryMs;
                        }
                    }
                }
            } catch {
                // Cut off, gone quiet or aborted: reconnect below unless the caller stopped.
            } finally {
                clearTimeout(idle);
                limit.done();
                reader.cancel().catch(() => {});
            }
            if (signal?.aborted) {
                return;
            }
            lost = quiet
                ? { reason: 'quiet', message: `The event stream from ${this.baseUrl} went quiet for ${idleTimeoutMs} ms; reconnecting.` }
                : { reason: 'closed', message: `The event stream from ${this.baseUrl} ended; reconnecting.` };
            tell('disconnected', lost);
            yield { type: 'disconnected', id: last, data: lost };
            await wait();
        }
    }

    _fetchExtras() {
        return this.targetAddressSpace ? { targetAddressSpace: this.targetAddressSpace } : {};
    }

    async _call(method, path, { query, body, timeoutMs = this.timeoutMs, signal } = {}) {
        const url = new URL(this.baseUrl + path);
        for (const [key, value] of Object.entries(query ?? {})) {
            url.searchParams.set(key, String(value));
        }
        const headers = { 'x-api-key': this.apiKey };
        if (body !== undefined) {
            headers['Content-Type'] = 'application/json';
        }
        const limit = deadline(timeoutMs, signal);
        let response;
        let text;
        try {
            response = await this._fetch(url, {
                method, headers, body: body === undefined ? undefined : JSON.stringify(body),
                signal: limit.signal, cache: 'no-store', ...this._fetchExtras(),
            });
            text = await response.text();
        } catch (error) {
            if (signal?.aborted) {
                throw signal.reason ?? error;
            }
            throw await this._explain(error, limit.timedOut(), timeoutMs);
        } finally {
            limit.done();
        }
        let json = null;
        try {
            json = JSON.parse(text);
        } catch {
            // an answer that is not JSON: plain-text errors of the HTTP layer
        }
        if (!response.ok) {
            const agentMessage = json?.message ?? (text.trim() || null);
            throw new TolvaneError(agentMessage ?? `HTTP ${response.status}`, { status: response.status, agentMessage, reason: 'http' });
        }
        if (json === null || typeof json !== 'object') {
            throw new TolvaneError('The agent answered something that is not JSON', { status: response.status, reason: 'protocol' });
        }
        if (json.status === 'error' || json.status === 'unauthorized') {
            // The print routes answer 200 with "status": "error" when the print system refused.
            throw new TolvaneError(json.message ?? 'The agent reported an error', { status: response.status, agentMessage: json.message ?? null, reason: 'print' });
        }
        return json;
    }

    async _httpError(response) {
        let agentMessage = null;
        try {
            const text = await response.text();
            try {
                agentMessage = JSON.parse(text)?.message ?? null;
            } catch {
                agentMessage = text.trim() || null;
            }
        } catch {
            // the body could not be read; the status still says enough
        }
        return new TolvaneError(agentMessage ?? `HTTP ${response.status}`, { status: response.status, agentMessage, reason: 'http' });
    }

    // fetch says only "Failed to fetch" when the browser keeps the answer from the page (CORS) as
    // when nothing answered at all. Tell them apart: Chrome reports a denied Local Network Access
    // permission, and a no-cors request (whose answer the page may not read, so the agent's CORS
    // decision does not matter) reaches an agent that runs.
    async _explain(error, timedOut, timeoutMs) {
        if (timedOut) {
            return new TolvaneError(`The print agent at ${this.baseUrl} did not answer within ${timeoutMs} ms.`, { reason: 'timeout', cause: error });
        }
        if (!(error instanceof TypeError)) {
            return new TolvaneError(String(error?.message ?? error), { reason: 'agent-unreachable', cause: error });
        }
        if (await this._localNetworkDenied()) {
            return new TolvaneError(
                `The browser denied this site access to devices on this computer (Local Network Access), so it cannot reach the print agent at ${this.baseUrl}. Allow it in the site's settings (the lock icon beside the address), then reload.`,
                { reason: 'local-network-access-denied', cause: error });
        }
        const origin = globalThis.location?.origin ?? 'this page';
        try {
            await this._fetch(`${this.baseUrl}/status`, {
                mode: 'no-cors', cache: 'no-store', signal: AbortSignal.timeout(PROBE_TIMEOUT_MS), ...this._fetchExtras(),
            });
        } catch {
            return new TolvaneError(
                `Cannot reach the print agent at ${this.baseUrl}: it is not running, or it listens on another port. Start Tolvane and try again.`,
                { reason: 'agent-unreachable', cause: error });
        }
        return new TolvaneError(
            `The print agent at ${this.baseUrl} runs, but the browser did not let this page read its answer (the page sees only "Failed to fetch"). Most likely this page's origin, ${origin}, is not in the agent's allowedOrigins setting; add it there (http://localhost:PORT and http://127.0.0.1:PORT are two different origins).`,
            { reason: 'origin-refused', cause: error });
    }

    async _localNetworkDenied() {
        const permissions = globalThis.navigator?.permissions;
        if (!permissions?.query) {
            return false;
        }
        for (const name of ['local-network-access', 'loopback-network', 'local-network']) {
            try {
                if ((await permissions.query({ name })).state === 'denied') {
                    return true;
                }
            } catch {
                // this browser does not know the permission by that name
            }
        }
        return false;
    }
}

export default TolvaneClient;
