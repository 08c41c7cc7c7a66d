/** The page's own version: the same as the application's. */
export const PAGE_VERSION = "0.4.4";
