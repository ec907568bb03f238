// Checks that need the ODBC driver to apply a data source's own options: its secrets hidden in
// the driver's messages, and its zone for the values the driver hands over without one. While
// the driver does not apply them yet, those checks run as TODO (node:test reports their failures
// without failing the suite); set this to false once odbc::Driver applies ConnectionOptions.
export const ODBC_OPTIONS_PENDING = 'needs the ODBC driver to apply the data source\'s ConnectionOptions';
