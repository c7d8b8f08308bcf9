// Validates an OpenAPI document (schema and $refs) and prints its operations as JSON lines
// "METHOD PATH", so the C++ test can hold them against the router's table.
// Usage: node check.mjs FILE. Exit 1 with the validator's message when the document is invalid.
import SwaggerParser from "@apidevtools/swagger-parser";

const file = process.argv[2];
try {
    const api = await SwaggerParser.validate(file);
    const methods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];
    for (const [path, item] of Object.entries(api.paths ?? {})) {
        for (const method of methods) {
            if (item[method]) {
                console.log(`${method.toUpperCase()} ${path}`);
            }
        }
    }
} catch (error) {
    console.error(`${file}: ${error.message}`);
    process.exit(1);
}
