// The page functions by menu id, and the record forms that the quick actions open.
// Each page module adds its own rows here.
export const PAGES = {};

export const FORMS = {};
