-- The work-item participant view applies the search role's instance rule
-- itself, as a security barrier: through the view the role sees only the
-- work items of the instances it may see, as it does through witem.
-- 530_search_role.sql (qz_search_sees_proc) is loaded before it.
\ir ../550_list_views.sql
