<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/order"><Order number="{@nr}"><xsl:for-each select="row"><Line article="{@art}"><xsl:value-of select="@qty * 2"/></Line></xsl:for-each></Order></xsl:template>
</xsl:stylesheet>
